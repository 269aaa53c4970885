// What a person may type as this PC's server, and the clear refusals of everything else.
#include "server_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace haulvane::host {
namespace {

office_code::Fingerprint sampleFingerprint() {
  office_code::Fingerprint fingerprint{};
  // Gives 3, 10, 17 and so on, each byte different, so a swapped or shifted byte would show in a
  // comparison.
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return fingerprint;
}

// Builds the code with the real encoder, so the tests hold no literal code that would have to
// follow a change of format.
std::string sampleCode(const std::string& host = "192.168.1.20", std::uint16_t port = 47110) {
  office_code::OfficeCode code;
  code.host = host;
  code.port = port;
  code.fingerprint = sampleFingerprint();
  return office_code::encode(code);
}

TEST(ServerEntry, OfficeCodeNamesTlsAddressAndFingerprint) {
  const std::string code = sampleCode();
  std::string typed = "  " + code + "\n";
  // Read over the phone: lower case, spaces instead of hyphens.
  std::string spoken = code;
  // Turns every hyphen into a space and lowers the rest, the address included.
  for (char& c : spoken) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& entry : {code, typed, spoken}) {
    const ParsedServerEntry parsed = parseServerEntry(entry);
    // Stops the test here on a refusal, since the lines below dereference the setting.
    ASSERT_TRUE(parsed.setting) << entry << ": " << parsed.message;
    EXPECT_EQ(parsed.setting->host, "192.168.1.20");
    EXPECT_EQ(parsed.setting->port, 47110);
    EXPECT_TRUE(parsed.setting->tls);
    EXPECT_EQ(parsed.setting->fingerprint, sampleFingerprint());
    EXPECT_EQ(parsed.setting->entry, code) << "saved in its canonical form";
    EXPECT_EQ(parsed.setting->baseUrl(), "https://192.168.1.20:47110");
  }
  // An IPv6 host is stored bare and gets its brackets only in the base URL.
  const ParsedServerEntry v6 = parseServerEntry(sampleCode("fd00::20", 8443));
  ASSERT_TRUE(v6.setting) << v6.message;
  EXPECT_EQ(v6.setting->host, "fd00::20");
  EXPECT_EQ(v6.setting->baseUrl(), "https://[fd00::20]:8443");
}

TEST(ServerEntry, AddressesThatAreAccepted) {
  struct Case {
    const char* entry;
    const char* baseUrl;
  };
  // Covers a lowered host name, a dropped closing slash, the default port 443 written out, and
  // loopback addresses without a scheme, which become plain HTTP.
  const Case cases[] = {
      {"https://Sync.Example.com:8443/", "https://sync.example.com:8443"},
      {"https://sync.example.com", "https://sync.example.com:443"},
      {"http://127.0.0.1:47110", "http://127.0.0.1:47110"},
      {"127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"localhost:5000", "http://localhost:5000"},
      {"http://[::1]:5000", "http://[::1]:5000"},
      {"[::1]:5000", "http://[::1]:5000"},
  };
  for (const Case& c : cases) {
    const ParsedServerEntry parsed = parseServerEntry(c.entry);
    ASSERT_TRUE(parsed.setting) << c.entry << ": " << parsed.message;
    EXPECT_EQ(parsed.setting->baseUrl(), c.baseUrl) << c.entry;
    // The saved entry is the base URL itself, so reading it back gives the same setting.
    EXPECT_EQ(parsed.setting->entry, c.baseUrl) << c.entry;
    EXPECT_FALSE(parsed.setting->fingerprint) << c.entry;
  }
}

TEST(ServerEntry, RefusalsSayWhatIsWrong) {
  std::string code = sampleCode();
  // Cuts six characters off the end, leaving the address whole, so the refusal must come from the
  // length of the code.
  const std::string truncated = code.substr(0, code.size() - 6);
  std::string wrongChecksum = code;
  char& last = wrongChecksum.back();
  // Picks a digit that surely differs from the present one, whatever the code ends in.
  last = last == '0' ? '1' : '0';
  // Keeps the port and the code but changes the host by one. The refusal expected below shows that
  // the checksum covers the address as well.
  const std::string otherAddress = "192.168.1.21" + code.substr(code.find(':'));

  struct Case {
    std::string entry;
    std::string says;  // a part of the message
  };
  const Case cases[] = {
      {"", "office code"},
      {"   ", "office code"},
      {truncated, "incomplete"},
      {wrongChecksum, "does not check out"},
      {otherAddress, "does not check out"},
      {code + "ABCD", "too long"},
      {"192.168.1.20:47110/ABCD-EF!H", "\"!\""},
      {"192.168.1.20/ABCD", "address"},
      {"192.168.1.20:47110", "only an address"},
      {"sync.example.com", "An office code is"},
      {"sync.example.com:47110", "only an address"},
      {"http://192.168.1.20:47110", "Plain http://"},
      {"ftp://sync.example.com", "office code"},
      {"https://sync.example.com/path", "office code"},
      {"https://user@sync.example.com", "office code"},
      {"https://sync.example.com:0", "office code"},
      {"https://sync.example.com:70000", "office code"},
      {"https://sync.example.com:", "office code"},
      {"https://", "office code"},
  };
  for (const Case& c : cases) {
    const ParsedServerEntry parsed = parseServerEntry(c.entry);
    EXPECT_FALSE(parsed.setting) << c.entry;
    // Compares only a telling part, so the rest of a message can be reworded without breaking the
    // test.
    EXPECT_NE(parsed.message.find(c.says), std::string::npos) << c.entry << " -> " << parsed.message;
    // Must hold before the next line reads the first character.
    ASSERT_FALSE(parsed.message.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(parsed.message[0]))) << parsed.message;
  }
}

TEST(ServerEntry, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.8.9.10", "::1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(isLoopbackHost(host)) << host;
  }
  for (const char* host : {"192.168.1.20", "128.0.0.1", "fd00::1", "localhost.example", ""}) {
    EXPECT_FALSE(isLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace haulvane::host
