#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zeltar::testing {

// One row of tests/support/windows_name_pairs.json: two names and whether
// Windows takes them for one file.
struct WindowsNamePair {
  std::string letters;
  std::string a;
  std::string b;
  bool same = false;
};

inline std::vector<WindowsNamePair> windows_name_pairs() {
  static const char text[] =
#include "windows_name_pairs.inc"
      ;
  const nlohmann::json table = nlohmann::json::parse(text);
  std::vector<WindowsNamePair> pairs;
  for (const nlohmann::json& row : table.at("pairs")) {
    pairs.push_back({row.at("letters"), row.at("a"), row.at("b"), row.at("same")});
  }
  if (pairs.empty()) ADD_FAILURE() << "the table of name pairs is empty";
  return pairs;
}

}  // namespace zeltar::testing
