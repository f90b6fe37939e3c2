#include "network/download_specification.h"

#include "base/failure.h"
#include "base/json_integer.h"
#include "trust/lower_hex.h"

namespace zeltar {
namespace {

constexpr std::uint64_t max_download_size = 8ull * 1024 * 1024 * 1024;

std::size_t digest_length(const std::string& algorithm) {
  if (algorithm == "sha256") return sha256_text_length;
  if (algorithm == "sha1") return sha1_text_length;
  return 0;
}

}  // namespace

DownloadSpecification read_download_specification(const nlohmann::json& spec) {
  DownloadSpecification result;
  result.url = spec.at("url").get<std::string>();
  result.algorithm = spec.at("algorithm").get<std::string>();
  result.hash = spec.at("hash").get<std::string>();
  result.size = json_integer<std::uint64_t>(spec.at("size"));

  const std::size_t expected_length = digest_length(result.algorithm);
  if (result.size < 1 || result.size > max_download_size || expected_length == 0 ||
      !is_digest_text(result.hash, expected_length)) {
    throw Failure("Invalid download specification");
  }
  return result;
}

bool continues_download(const std::wstring& content_range, std::uint64_t offset,
                        std::uint64_t size) {
  const std::wstring start = L"bytes " + std::to_wstring(offset) + L"-";
  const std::wstring total = L"/" + std::to_wstring(size);
  return content_range.starts_with(start) && content_range.ends_with(total);
}

}  // namespace zeltar
