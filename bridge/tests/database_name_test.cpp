// Which database names load, and that a refused name creates nothing anywhere.
#include "database_name.h"

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

TEST(DatabaseName, RefusesSchemesOtherThanSqliteAndFileNamesOutsideTheFolder) {
  TempFolder temp;
  const auto dataDir = temp / "inner" / "app.web.haulvane";
  Bridge bridge(dataDir);
  const std::string refused[] = {
      "mysql:x.db", "x.db", "", ":x.db", "SQLITE:x.db", " sqlite:x.db", "sqlite",
      "sqlite:", "sqlite:.", "sqlite:..", "sqlite:/tmp/x.db", "sqlite:../x.db", "sqlite:../../escape.db",
      "sqlite:a/b.db", "sqlite:a\\b.db", "sqlite:a/", "sqlite:/", "sqlite:..\\x.db",
      std::string("sqlite:x\0.db", 12),
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorText(bridge.load(name)), "invalid connection url: " + name);
    EXPECT_EQ(errorText(bridge.select(name, "SELECT 1", nlohmann::json::array())),
              "database " + name + " not loaded");
  }
  // Nothing was created: not the folder, not a file beside or above it.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(DatabaseName, AcceptsTheNamesTheApplicationForms) {
  TempFolder temp;
  Bridge bridge(temp.path());
  const std::pair<const char*, const char*> accepted[] = {
      {"sqlite:Ab-12_xyz.db", "Ab-12_xyz.db"},
      {"sqlite:.db", ".db"},  // a company id with no usable character left
      {"sqlite:COMPANY_01.db", "COMPANY_01.db"},
      {"sqlite:-_-.db", "-_-.db"},
      {"sqlite:a:b.db", "a:b.db"},  // only the first colon separates the scheme
  };
  for (const auto& [name, file] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(okValue(bridge.load(name)), name);
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / file));
  }
}

TEST(DatabaseName, FileNameOfSplitsAtTheFirstColon) {
  EXPECT_EQ(fileNameOf("sqlite:x.db").value(), std::filesystem::path("x.db"));
  EXPECT_EQ(fileNameOf("sqlite:.db").value(), std::filesystem::path(".db"));
  EXPECT_EQ(fileNameOf("sqlite:..db").value(), std::filesystem::path("..db"));
  EXPECT_EQ(fileNameOf("sqlite::memory:").value(), std::filesystem::path(":memory:"));
  EXPECT_FALSE(fileNameOf("sqlite:..").ok());
}

}  // namespace
}  // namespace haulvane::bridge::testing
