#include "trust/encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "support/test_support.h"

namespace zeltar {
namespace {

using testing::failure_of;

TEST(DecodeBase64Url, DecodesTheUnpaddedAlphabet) {
  const struct {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"TQ", {0x4D}},
      {"TWE", {0x4D, 0x61}},
      {"TWFu", {0x4D, 0x61, 0x6E}},
      {"-_8", {0xFB, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.text), c.bytes) << c.text;
}

TEST(DecodeBase64Url, RefusesWhatIsNotUnpaddedBase64Url) {
  for (const std::string text :
       {"", "TWFuT", "TWFuTWFuT", "TQ==", "TW+u", "TW/u", "TW\nu", "TW u", "TWF\xC3\xA9"}) {
    EXPECT_EQ(failure_of([&] { decode_base64url(text); }), "Invalid encoded data") << text;
  }
}

TEST(DecodeBase64Url, LengthLimitIsEightMillionCharacters) {
  const std::string largest(8'000'000, 'A');
  EXPECT_EQ(decode_base64url(largest).size(), 6'000'000u);
  EXPECT_EQ(failure_of([&] { decode_base64url(largest + "AAA"); }), "Invalid encoded data");
  // Refused by its length before any character is looked at.
  EXPECT_EQ(failure_of([&] { decode_base64url(std::string(8'000'001, '=')); }),
            "Invalid encoded data");
}

TEST(TextConversion, RoundTripsAndRefusesIllFormedText) {
  const std::string utf8 = "Подключаемся \xF0\x9F\x8E\xAE";
  EXPECT_EQ(to_utf8(to_wide(utf8)), utf8);
  EXPECT_EQ(to_wide(""), L"");
  EXPECT_EQ(to_utf8(L""), "");
  EXPECT_EQ(failure_of([] { to_wide("\xC3"); }), "Invalid UTF-8 text");
  EXPECT_EQ(failure_of([] { to_wide("a\xED\xA0\x80z"); }), "Invalid UTF-8 text");
  EXPECT_EQ(failure_of([] { to_utf8(std::wstring(1, wchar_t(0xD800))); }), "Invalid Unicode text");
}

TEST(TextConversion, LenientFormsReplaceIllFormedSequences) {
  EXPECT_EQ(to_valid_utf8("bad \xC3 byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(to_valid_utf8("fine"), "fine");
  EXPECT_EQ(to_wide_lenient("\xFF"), L"\xFFFD");
}

TEST(PathToUtf8, ConvertsTheNativeText) {
  EXPECT_EQ(path_to_utf8(std::filesystem::path(L"C:\\Игры\\a.txt")), "C:\\Игры\\a.txt");
}

TEST(ToHex, WritesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(to_hex({0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

TEST(IsLowerHex, AcceptsOnlyTheDigitsToHexWrites) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"0123456789abcdef", true},
      {"", true},  // length is the caller's rule
      {"00AB", false},
      {"0g", false},
      {"12 34", false},
      {"ff\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_lower_hex(c.text), c.expected) << c.text;
}

TEST(RandomBytes, ReturnsTheRequestedCountOfFreshBytes) {
  EXPECT_TRUE(random_bytes(0).empty());
  const std::string first = to_hex(random_bytes(12));
  EXPECT_EQ(first.size(), 24u);
  EXPECT_NE(first, to_hex(random_bytes(12)));
}

}  // namespace
}  // namespace zeltar
