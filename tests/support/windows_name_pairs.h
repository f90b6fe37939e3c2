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

inline const nlohmann::json& windows_name_table() {
  static const char text[] =
#include "windows_name_pairs.inc"
      ;
  static const nlohmann::json table = nlohmann::json::parse(text);
  return table;
}

inline std::vector<WindowsNamePair> windows_name_pairs() {
  std::vector<WindowsNamePair> pairs;
  for (const nlohmann::json& row : windows_name_table().at("pairs")) {
    pairs.push_back({row.at("letters"), row.at("a"), row.at("b"), row.at("same")});
  }
  if (pairs.empty()) ADD_FAILURE() << "the table of name pairs is empty";
  return pairs;
}

// A row of "volume_dependent": two names that some Windows volumes take for
// one file and others for two, which every rule refuses.
struct VolumeDependentPair {
  std::string letters;
  std::string a;
  std::string b;
};

inline std::vector<VolumeDependentPair> volume_dependent_name_pairs() {
  std::vector<VolumeDependentPair> pairs;
  for (const nlohmann::json& row : windows_name_table().at("volume_dependent")) {
    pairs.push_back({row.at("letters"), row.at("a"), row.at("b")});
  }
  if (pairs.empty()) ADD_FAILURE() << "the table of volume-dependent names is empty";
  return pairs;
}

}  // namespace zeltar::testing
