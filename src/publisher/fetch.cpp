#include "publisher/fetch.h"

#include <curl/curl.h>

#include <cstdio>
#include <functional>

#include "base/unique_any.h"
#include "publisher/publish_error.h"

namespace zeltar::publisher {
namespace {

using unique_curl = unique_any<CURL*, &curl_easy_cleanup>;
inline void close_file(std::FILE* file) noexcept { std::fclose(file); }
using unique_file = unique_any<std::FILE*, &close_file>;

struct Sink {
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool too_long = false;
  std::function<bool(const char*, std::size_t)> write;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* opaque) {
  Sink& sink = *static_cast<Sink*>(opaque);
  const std::size_t bytes = size * count;
  if (bytes > sink.limit - sink.received) {
    sink.too_long = true;
    return 0;  // ends the transfer
  }
  sink.received += bytes;
  return sink.write(data, bytes) ? bytes : 0;
}

void get(const std::string& url, const std::optional<std::filesystem::path>& ca_file, Sink& sink) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  unique_curl curl(initialised ? curl_easy_init() : nullptr);
  if (!curl) throw PublishError("cannot start an HTTPS client");
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "ZELTAR/1.0");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (sink.too_long) {
    throw PublishError(url + " sends more than " + std::to_string(sink.limit) + " bytes");
  }
  if (result != CURLE_OK) {
    throw PublishError(url + ": " + (error[0] ? error : curl_easy_strerror(result)));
  }
  if (status != 200) throw PublishError(url + " answers HTTP " + std::to_string(status));
}

}  // namespace

std::string Fetcher::text(const std::string& url, std::uint64_t limit) const {
  std::string body;
  Sink sink;
  sink.limit = limit;
  sink.write = [&](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  get(url, ca_file, sink);
  return body;
}

void Fetcher::file(const std::string& url, const std::filesystem::path& target,
                   std::uint64_t limit) const {
  unique_file out(std::fopen(target.c_str(), "wb"));
  if (!out) throw PublishError("cannot write " + target.string());
  Sink sink;
  sink.limit = limit;
  sink.write = [&](const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, out.get()) == size;
  };
  get(url, ca_file, sink);
  if (std::fclose(out.release()) != 0) throw PublishError("cannot write " + target.string());
}

}  // namespace zeltar::publisher
