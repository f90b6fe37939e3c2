#include "network/chunk_fetch.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "files/chunk_inflate.h"
#include "files/file_system.h"
#include "network/http_request.h"
#include "network/retry_policy.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr auto retry_pause = std::chrono::milliseconds(500);
constexpr DWORD read_buffer_size = 65536;
constexpr char temporary_suffix[] = ".part";

// The answer's body, which must be exactly `stored` bytes. Read to its end,
// so the connection stays fit for the next request.
std::string read_stored_chunk(HttpRequest& request, std::uint64_t stored,
                              const std::atomic<bool>& cancel,
                              const std::function<void(std::uint64_t)>& received_bytes) {
  std::string body;
  body.reserve(static_cast<std::size_t>(stored));
  request.read_pieces(stored, read_buffer_size, &cancel, download_body_failures,
                      [&](const char* data, DWORD received) {
                        body.append(data, received);
                        received_bytes(received);
                      });
  if (body.size() != stored) throw Failure("Download was interrupted");
  return body;
}

void write_chunk(const fs::path& destination, const std::string& raw) {
  ensure_directories(destination.parent_path());
  fs::path temporary = destination;
  temporary += temporary_suffix;
  {
    unique_file file(::CreateFileW(extended_length_path(temporary).c_str(), GENERIC_WRITE, 0,
                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file ||
        !::WriteFile(file.get(), raw.data(), static_cast<DWORD>(raw.size()), &written, nullptr) ||
        written != raw.size()) {
      throw Failure("Cannot save download. Check disk space.");
    }
  }
  move_file(temporary, destination, true);
}

std::string sha256_of(const HashAlgorithm& sha256, const std::string& bytes) {
  Hash hash(sha256);
  hash.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return to_hex(hash.finish());
}

void attempt_chunk(HttpSession& session, const HashAlgorithm& sha256, const ChunkDownload& chunk,
                   bool development, const std::atomic<bool>& cancel,
                   const std::function<void(std::uint64_t)>& received_bytes) {
  throw_if_cancelled(cancel);
  HttpRequest request(session, chunk.url, development);
  if (request.status != 200) {
    throw Failure("Download failed (HTTP " + std::to_string(request.status) + ")",
                  static_cast<std::int32_t>(request.status));
  }
  const std::string stored = read_stored_chunk(request, chunk.stored, cancel, received_bytes);
  const std::string raw = inflate_chunk(stored, static_cast<std::size_t>(chunk.size));
  if (sha256_of(sha256, raw) != chunk.hash)
    throw Failure("Downloaded file failed integrity verification");
  write_chunk(chunk.destination, raw);
}

}  // namespace

void fetch_chunks(const Network& network, const std::vector<ChunkDownload>& chunks,
                  const std::atomic<bool>& cancel, const DownloadProgress& progress) {
  std::uint64_t total = 0;
  for (const ChunkDownload& chunk : chunks) total += chunk.stored;
  std::uint64_t done = 0;

  HttpSession session;
  const HashAlgorithm sha256("sha256", 0);
  for (const ChunkDownload& chunk : chunks) {
    // What a failed attempt received is taken back, so the count never
    // passes the total.
    const std::uint64_t before = done;
    const auto received_bytes = [&](std::uint64_t bytes) {
      done += bytes;
      if (progress) progress(done, total);
    };
    std::string last_message;
    bool fetched = false;
    for (int attempt = 0; attempt < transfer_attempts && !fetched; ++attempt) {
      try {
        attempt_chunk(session, sha256, chunk, network.development, cancel, received_bytes);
        fetched = true;
      } catch (const Failure& failure) {
        if (failure.code == cancelled_code || cancel.load()) throw;
        done = before;
        last_message = failure.message;
        if (ends_retries(failure.code)) break;
        if (attempt + 1 < transfer_attempts) pause_before_retry(attempt, retry_pause, cancel);
      }
    }
    if (!fetched) throw Failure(last_message, 0);
  }
}

}  // namespace zeltar
