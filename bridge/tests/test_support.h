// Helpers shared by the bridge tests: a temporary folder removed afterwards, and reading a
// reply's JSON.
#pragma once

#include <gtest/gtest.h>
#include <haulvane/bridge.h>

#include "temp_folder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace haulvane::bridge::testing {

using haulvane::testing::TempFolder;

// The result of a successful reply, read as JSON; fails the test on a failure reply.
inline nlohmann::json okValue(const Reply& reply) {
  EXPECT_TRUE(reply.ok) << reply.text;
  if (!reply.ok) return nullptr;
  return nlohmann::json::parse(reply.text);
}

inline std::string errorText(const Reply& reply) {
  EXPECT_FALSE(reply.ok) << "expected a failure, got " << reply.text;
  return reply.ok ? std::string() : reply.text;
}

}  // namespace haulvane::bridge::testing
