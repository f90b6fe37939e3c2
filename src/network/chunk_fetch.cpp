#include "network/chunk_fetch.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/failure.h"
#include "files/chunk_inflate.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "network/chunk_fetch_ledger.h"
#include "network/http_request.h"
#include "network/rising_progress.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

using Clock = ChunkFetchLedger::Clock;

// An answer with no byte for this long, or whose headers are not all in
// within this long, is given up and its chunk asked for again over a new
// connection: three attempts stay within ten seconds.
constexpr std::chrono::milliseconds stall_timeout(3000);
// How often the caller's thread looks at the cancellation flag and the
// bytes received while it waits for the connections.
constexpr std::chrono::milliseconds report_interval(50);
constexpr DWORD read_buffer_size = 65536;

// What the connections share: the ledger, the first failure that no retry
// mends, and the flag that stops them all.
struct SharedFetch {
  explicit SharedFetch(const std::vector<std::uint64_t>& stored) : ledger(stored) {}

  std::mutex mutex;
  std::condition_variable changed;
  ChunkFetchLedger ledger;
  std::exception_ptr error;
  std::atomic<bool> stop{false};
};

std::vector<std::uint64_t> stored_sizes(const std::vector<ChunkDownload>& chunks) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(chunks.size());
  for (const ChunkDownload& chunk : chunks) sizes.push_back(chunk.stored);
  return sizes;
}

std::string sha256_of(const HashAlgorithm& sha256, const std::string& bytes) {
  Hash hash(sha256);
  hash.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return to_hex(hash.finish());
}

// One attempt: the answer must be a 200 of exactly the stored size that
// inflates to exactly the raw size and has the SHA-256. Returns the raw bytes.
std::string fetch_chunk(HttpSession& session, const HashAlgorithm& sha256,
                        const ChunkDownload& chunk, bool development,
                        const std::atomic<bool>& stop,
                        const std::function<void(std::uint64_t)>& received_bytes) {
  HttpRequest request(session, chunk.url, development, &stop);
  if (request.status != 200) {
    throw Failure("Download failed (HTTP " + std::to_string(request.status) + ")",
                  static_cast<std::int32_t>(request.status));
  }
  std::string stored;
  stored.reserve(static_cast<std::size_t>(chunk.stored));
  // Read to the end, so the connection stays fit for the next request.
  request.read_pieces(
      chunk.stored, read_buffer_size, download_body_failures,
      [&](const char* data, DWORD size) {
        stored.append(data, size);
        received_bytes(size);
      },
      HttpRequest::Pace::as_it_arrives);
  if (stored.size() != chunk.stored) throw Failure("Download was interrupted");
  std::string raw = inflate_chunk(stored, static_cast<std::size_t>(chunk.size));
  if (sha256_of(sha256, raw) != chunk.hash) {
    throw Failure("Downloaded file failed integrity verification");
  }
  return raw;
}

// One connection: takes chunks from the ledger until none is left or the
// fetch stops. A failed attempt drops the connection, so the chunk's next
// attempt, here or on another connection, goes over a new one.
void run_connection(SharedFetch& shared, const std::vector<ChunkDownload>& chunks,
                    bool development) {
  const HashAlgorithm sha256("sha256", 0);
  std::optional<HttpSession> session;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(shared.mutex);
      for (;;) {
        if (shared.stop.load()) return;
        const ChunkFetchLedger::Turn turn = shared.ledger.next(Clock::now());
        if (turn.kind == ChunkFetchLedger::Turn::finished) return;
        if (turn.kind == ChunkFetchLedger::Turn::fetch) {
          index = turn.chunk;
          break;
        }
        shared.changed.wait_until(lock, std::min(turn.until, Clock::now() + report_interval));
      }
    }
    const ChunkDownload& chunk = chunks[index];
    std::string raw;
    try {
      if (!session) session.emplace(stall_timeout);
      raw = fetch_chunk(*session, sha256, chunk, development, shared.stop,
                        [&](std::uint64_t bytes) {
                          const std::lock_guard lock(shared.mutex);
                          shared.ledger.received(index, bytes);
                        });
    } catch (const Failure& failure) {
      if (failure.code == cancelled_code) return;
      session.reset();
      const std::lock_guard lock(shared.mutex);
      shared.ledger.failed(index, failure, Clock::now());
      shared.changed.notify_all();
      continue;
    }
    // A chunk that cannot be stored ends the fetch: another attempt would
    // find the disk as full.
    write_file_atomically(chunk.destination, raw);
    const std::lock_guard lock(shared.mutex);
    shared.ledger.fetched(index);
    shared.changed.notify_all();
  }
}

// The connections' threads, always stopped and joined on the way out.
class Connections {
 public:
  explicit Connections(SharedFetch& shared) : shared_(shared) {}
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() {
    {
      const std::lock_guard lock(shared_.mutex);
      shared_.stop = true;
      shared_.changed.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
  }

  void start(const std::vector<ChunkDownload>& chunks, bool development) {
    threads_.emplace_back([this, &chunks, development] {
      try {
        run_connection(shared_, chunks, development);
      } catch (...) {
        const std::lock_guard lock(shared_.mutex);
        if (!shared_.error) shared_.error = std::current_exception();
        shared_.stop = true;
        shared_.changed.notify_all();
      }
    });
  }

 private:
  SharedFetch& shared_;
  std::vector<std::thread> threads_;
};

// Reports the bytes received, on the caller's thread, until the fetch is
// over or cancelled; the count a retried chunk takes back is not shown
// falling. Nothing received yet is the caller's to announce.
void report_until_over(SharedFetch& shared, const std::atomic<bool>& cancel,
                       const DownloadProgress& given_progress) {
  const DownloadProgress progress = rising_progress(given_progress);
  std::uint64_t reported = 0;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (cancel.load()) return;
    const std::uint64_t done = shared.ledger.done();
    if (done != reported) {
      reported = done;
      const std::uint64_t total = shared.ledger.total();
      lock.unlock();
      if (progress) progress(done, total);
      lock.lock();
      continue;
    }
    if (shared.ledger.over() || shared.stop.load()) return;
    shared.changed.wait_for(lock, report_interval);
  }
}

}  // namespace

void fetch_chunks(const Network& network, const std::vector<ChunkDownload>& chunks,
                  const std::atomic<bool>& cancel, const DownloadProgress& progress) {
  throw_if_cancelled(cancel);
  if (chunks.empty()) return;
  std::set<fs::path> folders;
  for (const ChunkDownload& chunk : chunks) folders.insert(chunk.destination.parent_path());
  for (const fs::path& folder : folders) ensure_directories(folder);

  SharedFetch shared(stored_sizes(chunks));
  {
    Connections connections(shared);
    for (std::size_t i = 0; i < std::min(chunk_connections, chunks.size()); ++i) {
      connections.start(chunks, network.development);
    }
    report_until_over(shared, cancel, progress);
  }
  throw_if_cancelled(cancel);
  if (shared.error) std::rethrow_exception(shared.error);
  if (shared.ledger.failure()) throw *shared.ledger.failure();
}

}  // namespace zeltar
