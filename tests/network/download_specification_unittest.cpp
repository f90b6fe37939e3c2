/*
 * Checks how a download's JSON description is read and how a Content-Range value is judged when a
 * download resumes. The specification tests start from spec(), which builds a complete object, and
 * then alter or remove members. They keep two kinds of refusal apart: a missing or wrongly typed
 * member surfaces as the JSON library's own exception, while a well-typed value that breaks a rule
 * gives a Failure with one fixed message. The resume tests compare the header text with the
 * requested start and the declared total.
 */
#include "network/download_specification.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"

namespace zeltar {
namespace {

using nlohmann::json;

const std::string sha256_hash(64, 'a');
const std::string sha1_hash(40, '0');

// The size is taken as json, not as an integer, so that tests can pass fractions, negative numbers
// and strings through unchanged.
json spec(json size, std::string algorithm, std::string hash) {
  return {{"url", "https://downloads.example/a.zip"},
          {"algorithm", std::move(algorithm)},
          {"hash", std::move(hash)},
          {"size", std::move(size)}};
}

TEST(ReadDownloadSpecification, ReadsAValidSpecification) {
  const DownloadSpecification read = read_download_specification(spec(5000, "sha256", sha256_hash));
  EXPECT_EQ(read.url, "https://downloads.example/a.zip");
  EXPECT_EQ(read.algorithm, "sha256");
  EXPECT_EQ(read.hash, sha256_hash);
  EXPECT_EQ(read.size, 5000u);
  EXPECT_EQ(read_download_specification(spec(1, "sha1", sha1_hash)).size, 1u);
  // 8589934592 is 2^33 bytes, the largest size accepted; the table of invalid specifications holds
  // the same number plus one.
  EXPECT_EQ(read_download_specification(spec(8589934592ull, "sha256", sha256_hash)).size,
            8589934592ull);
}

TEST(ReadDownloadSpecification, IgnoresOtherMembers) {
  json value = spec(10, "sha256", sha256_hash);
  value["name"] = "launcher";
  EXPECT_EQ(read_download_specification(value).size, 10u);
}

// The size is read as it is written or not at all: no fraction cut off, no
// negative number wrapped round, no double beyond every integer converted.
TEST(ReadDownloadSpecification, SizeIsAJsonIntegerAnUnsigned64BitNumberHolds) {
  // The sizes are JSON text so that the parser picks the number type, as it would for a received
  // document. 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, as would -4294967295;
  // 18446744073709551616 is 2^64, one past the largest value. 0 can mark an error because it is
  // never a valid size.
  const struct {
    const char* size;
    std::uint64_t read;  // 0: the JSON library's type error
  } cases[] = {
      {"4294967297", 4294967297u},
      {"1.5", 0},
      {"10.9", 0},
      {"10.0", 0},
      {"1e308", 0},
      {"-1", 0},
      {"-4294967295", 0},
      {"18446744073709551616", 0},
      {"true", 0},
  };
  for (const auto& c : cases) {
    const json value = spec(json::parse(c.size), "sha256", sha256_hash);
    if (c.read != 0) {
      EXPECT_EQ(read_download_specification(value).size, c.read) << c.size;
    } else {
      EXPECT_THROW(read_download_specification(value), json::type_error) << c.size;
    }
  }
}

class InvalidSpecification : public ::testing::TestWithParam<json> {};

// Only Failure is caught, so a JSON library exception would also fail the test: these values must
// be refused for what they say, not for their type.
TEST_P(InvalidSpecification, IsRefusedWithOneMessage) {
  try {
    read_download_specification(GetParam());
    FAIL() << "accepted " << GetParam().dump();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message, "Invalid download specification");
    EXPECT_EQ(failure.code, 0);
  }
}

// Entries aim at one rule at a time. The md5 entry has the 32 digits MD5 really uses, so the
// algorithm is at fault, and the last three hashes have the right length of 64 but end in an
// upper-case letter, a letter past "f" and a space.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidSpecification,
    ::testing::Values(spec(0, "sha256", sha256_hash), spec(8589934593ull, "sha256", sha256_hash),
                      spec(10, "SHA256", sha256_hash), spec(10, "sha-256", sha256_hash),
                      spec(10, "md5", std::string(32, 'a')), spec(10, "", sha256_hash),
                      spec(10, "sha256", std::string(63, 'a')),
                      spec(10, "sha256", std::string(65, 'a')),
                      spec(10, "sha256", sha1_hash), spec(10, "sha1", sha256_hash),
                      spec(10, "sha256", std::string(63, 'a') + "A"),
                      spec(10, "sha256", std::string(63, 'a') + "g"),
                      spec(10, "sha256", std::string(63, 'a') + " ")));

TEST(ReadDownloadSpecification, PassesTheJsonLibrarysErrorsOn) {
  json no_url = spec(10, "sha256", sha256_hash);
  no_url.erase("url");
  EXPECT_THROW(read_download_specification(no_url), json::out_of_range);
  json no_size = spec(10, "sha256", sha256_hash);
  no_size.erase("size");
  EXPECT_THROW(read_download_specification(no_size), json::out_of_range);
  EXPECT_THROW(read_download_specification(spec("10", "sha256", sha256_hash)), json::type_error);
  json numeric_url = spec(10, "sha256", sha256_hash);
  numeric_url["url"] = 5;
  EXPECT_THROW(read_download_specification(numeric_url), json::type_error);
  EXPECT_THROW(read_download_specification(json::array()), json::type_error);
}

TEST(ReadDownloadSpecification, LooksUpTheUrlFirst) {
  // Both "url" and "size" are missing: the error names "url".
  try {
    read_download_specification(json::object());
    FAIL();
  } catch (const json::out_of_range& error) {
    EXPECT_NE(std::string(error.what()).find("'url'"), std::string::npos) << error.what();
  }
}

TEST(ContinuesDownload, AcceptsTheRequestedStartAndTheDeclaredTotal) {
  EXPECT_TRUE(continues_download(L"bytes 1000-4999/5000", 1000, 5000));
  // The end position is not looked at.
  EXPECT_TRUE(continues_download(L"bytes 1000-1/5000", 1000, 5000));
}

// 10000 starts with the digits of 1000, and 50000 with those of 5000, so a match on leading digits
// is not enough: each number must end where its delimiter stands. An unknown total, "*", is
// refused as well.
TEST(ContinuesDownload, RefusesAnythingElse) {
  EXPECT_FALSE(continues_download(L"bytes 0-4999/5000", 1000, 5000));
  EXPECT_FALSE(continues_download(L"bytes 10000-4999/5000", 1000, 5000));
  EXPECT_FALSE(continues_download(L"bytes 1000-4999/6000", 1000, 5000));
  EXPECT_FALSE(continues_download(L"bytes 1000-4999/50000", 1000, 5000));
  EXPECT_FALSE(continues_download(L"bytes 1000-4999/*", 1000, 5000));
  EXPECT_FALSE(continues_download(L"items 1000-4999/5000", 1000, 5000));
  EXPECT_FALSE(continues_download(L"", 1000, 5000));
}

}  // namespace
}  // namespace zeltar
