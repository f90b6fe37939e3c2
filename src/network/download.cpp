#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "files/file_system.h"
#include "network/download_specification.h"
#include "network/http_request.h"
#include "network/retry_policy.h"
#include "network/rising_progress.h"
#include "network/network.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr auto retry_pause = std::chrono::milliseconds(1000);
constexpr DWORD read_buffer_size = 262144;

bool holds_verified_file(const fs::path& path, const DownloadSpecification& spec) {
  return path_exists(path) && size_of_file(path) == spec.size &&
         file_digest(path, spec.algorithm) == spec.hash;
}

void report(const DownloadProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

void finalize(const fs::path& partial, const fs::path& destination) {
  try {
    move_file(partial, destination, true);
  } catch (const fs::filesystem_error& error) {
    if (is_busy_error(static_cast<unsigned long>(error.code().value()), destination)) {
      throw Failure("Cannot finalize download: " + path_to_utf8(destination.filename()) +
                    " is in use by another program");
    }
    throw Failure("Cannot finalize download");
  }
}

// The partial file while an attempt writes it, its digest taken as the
// bytes pass: what an earlier attempt or run left is read once, when the
// attempt continues it, and nothing is read again at the end. Only this
// download may write the file while it is open; others may read it.
class PartialFile {
 public:
  PartialFile(const fs::path& path, const std::string& algorithm)
      : file_(::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr)),
        hash_(algorithm),
        buffer_(read_buffer_size) {
    if (!file_) throw Failure("Cannot write download. Check disk space.");
  }

  // Keeps the first `length` bytes, hashed, and writes after them.
  void continue_after(std::uint64_t length) {
    std::uint64_t left = length;
    while (left > 0) {
      DWORD read = 0;
      const auto asked = static_cast<DWORD>(std::min<std::uint64_t>(buffer_.size(), left));
      if (!::ReadFile(file_.get(), buffer_.data(), asked, &read, nullptr)) {
        throw Failure("Cannot read file for verification");
      }
      // Cut short since it was measured: the range asked for is no longer right.
      if (read == 0) throw Failure("Download was interrupted");
      hash_.feed(buffer_.data(), read);
      left -= read;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(file_.get())) {
      throw Failure("Cannot save download. Check disk space.");
    }
  }

  void append(const char* data, DWORD size) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    DWORD written = 0;
    if (!::WriteFile(file_.get(), bytes, size, &written, nullptr) || written != size) {
      throw Failure("Cannot save download. Check disk space.");
    }
    hash_.feed(bytes, size);
  }

  // Closes the file; the digest of its bytes.
  std::string finish() {
    if (!::CloseHandle(file_.release())) throw Failure("Cannot save download. Check disk space.");
    return to_hex(hash_.finish());
  }

 private:
  unique_file file_;
  Hash hash_;
  std::vector<std::uint8_t> buffer_;
};

// One attempt: continue (or restart) the partial file from the server and
// move it into place once it is complete and verified.
void attempt_download(const DownloadSpecification& spec, const fs::path& destination,
                      const fs::path& partial, bool development, const std::atomic<bool>& cancel,
                      const DownloadProgress& progress, const std::wstring& credential_headers) {
  throw_if_cancelled(cancel);
  std::uint64_t done = path_exists(partial) ? size_of_file(partial) : 0;
  if (done >= spec.size) {
    if (done == spec.size && file_digest(partial, spec.algorithm) == spec.hash) {
      finalize(partial, destination);
      report(progress, spec.size, spec.size);
      return;
    }
    remove_file(partial);
    done = 0;
  }

  HttpRequest request(spec.url, development, nullptr, done, credential_headers, &cancel);
  if (request.status == 200) {
    done = 0;
  } else if (request.status == 206) {
    if (!continues_download(request.query_header(WINHTTP_QUERY_CONTENT_RANGE), done, spec.size)) {
      throw Failure("Server returned an invalid download range");
    }
  } else {
    throw Failure("Download failed (HTTP " + std::to_string(request.status) + ")",
                  static_cast<std::int32_t>(request.status));
  }

  PartialFile file(partial, spec.algorithm);
  file.continue_after(done);
  request.read_pieces(spec.size - done, read_buffer_size, download_body_failures,
                      [&](const char* data, DWORD received) {
                        file.append(data, received);
                        done += received;
                        report(progress, done, spec.size);
                      });
  const std::string digest = file.finish();
  if (done != spec.size) throw Failure("Download was interrupted");

  if (digest != spec.hash) {
    remove_file(partial);
    throw Failure("Downloaded file failed integrity verification");
  }
  finalize(partial, destination);
}

}  // namespace

void Network::download(const nlohmann::json& spec_json, const fs::path& destination,
                       const std::atomic<bool>& cancel, const DownloadProgress& given_progress,
                       const std::wstring& credential_headers) const {
  const DownloadSpecification spec = read_download_specification(spec_json);
  const DownloadProgress progress = rising_progress(given_progress);
  throw_if_cancelled(cancel);
  if (holds_verified_file(destination, spec)) {
    report(progress, spec.size, spec.size);
    return;
  }
  if (destination.has_parent_path()) ensure_directories(destination.parent_path());
  fs::path partial = destination;
  partial += partial_download_suffix;

  std::string last_message;
  for (int attempt = 0; attempt < transfer_attempts; ++attempt) {
    try {
      attempt_download(spec, destination, partial, development, cancel, progress,
                       credential_headers);
      return;
    } catch (const Failure& failure) {
      if (failure.code == cancelled_code || cancel.load()) throw;
      last_message = failure.message;
      if (ends_retries(failure.code)) break;
      pause_before_retry(attempt, retry_pause, cancel);
    }
  }
  throw Failure(last_message, 0);
}

}  // namespace zeltar
