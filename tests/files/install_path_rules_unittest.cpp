#include "files/install_path_rules.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace zeltar {
namespace {

std::string outcome_of(const std::string& relative) {
  try {
    check_install_path_name(relative);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "accepted";
}

// The name rules without a directory, as the publisher's tool applies them to
// package entries: they split at both separators the way path iteration does,
// and accept only UTF-8 that Windows' strict conversion accepts.
TEST(InstallPathRules, SplitAndDecodeAsTheSetupDoes) {
  const struct {
    std::string relative;
    std::string outcome;
  } cases[] = {
      {"a/b/c.txt", "accepted"},
      {"a\\b\\c.txt", "accepted"},
      {"a//b", "accepted"},
      {"a\\/\\b", "accepted"},
      {"a/b\\", "Invalid installation path component"},
      {"a//..//b", "Invalid installation path component"},
      {"a\\.\\b", "Invalid installation path component"},
      {"\\a", "Absolute installation paths are forbidden"},
      // The console's names are no device names to the rules, whatever a
      // system's file calls make of them.
      {"CONIN$", "accepted"},
      {"ui/CONOUT$", "accepted"},
      {"ui/\xD0\xB8\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.html", "accepted"},
      {"\xF0\x9F\x98\x80.png", "accepted"},
      {"\xEF\xBF\xBD", "accepted"},
      {"\xC0\xAF", "Invalid UTF-8 text"},               // overlong "/"
      {"\xE0\x80\xAE\xE0\x80\xAE", "Invalid UTF-8 text"},  // overlong ".."
      {"\xED\xA0\x80", "Invalid UTF-8 text"},           // a lone surrogate
      {"\xF4\x90\x80\x80", "Invalid UTF-8 text"},       // above U+10FFFF
      {"a\xE2\x82", "Invalid UTF-8 text"},              // cut short
      {"\x80", "Invalid UTF-8 text"},
      {"aux.txt/x", "Reserved Windows path"},
      // Windows reserves the superscript digits one to three like 1 to 3.
      {"COM\xC2\xB9", "Reserved Windows path"},
      {"ui/com\xC2\xB2", "Reserved Windows path"},
      {"COM\xC2\xB3.txt", "Reserved Windows path"},
      {"LPT\xC2\xB9.log", "Reserved Windows path"},
      {"lpt\xC2\xB2", "Reserved Windows path"},
      {"Lpt\xC2\xB3.tar.gz/x", "Reserved Windows path"},
      {"COM\xE2\x81\xB4", "accepted"},  // superscript four
      {"COM\xC2\xB9\xC2\xB9", "accepted"},
      {"LPT\xC2\xBC", "accepted"},  // one quarter
      {"COM\xC2\xB9x", "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_of(c.relative), c.outcome) << c.relative;
}

}  // namespace
}  // namespace zeltar
