// Drives the network subsystem for the process tests: reads one JSON command
// per line on standard input, runs each on its own thread and answers with one
// JSON line carrying the command's "id".
//
//   {"id":1,"op":"request","url":...,"development":false,"body":null,
//    "range_start":0,"credential_headers":"","read_body":true}
//   {"id":2,"op":"request_json","url":...,"development":false,"body":{...}}
//   {"id":3,"op":"download","spec":{...},"destination":"C:\\...","development":false,
//    "cancel_after_ms":500,"cancel_at_progress":1000}
//   {"id":4,"op":"hold","path":"C:\\..."}   opened without sharing until "release"
//   {"id":5,"op":"release","path":"C:\\..."}
//   {"id":6,"op":"memory"}                 the process's peak working set
//   {"id":7,"op":"drain","url":...}        GET and read the body, discarding it
//   {"id":8,"op":"chunks","chunks":[{"url","hash","size","stored","destination"}],
//    "development":false, and the download's cancellation members}
//   A download or chunks command with "count_threads":true also answers with the
//   process's threads (not the system's pool workers) before it began and after
//   it ended (once they are back to the count before, or after "threads_settle_ms").
//
// Answers: {"id":..,"ok":true,...results} or {"id":..,"ok":false,"failure":message,
// "code":n} for a Failure, {"id":..,"ok":false,"error":text,"kind":"json"|
// "filesystem"|"other"} for other exceptions.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "network/chunk_fetch.h"
#include "network/http_request.h"
#include "network/network.h"
#include "trust/encodings.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex output_mutex;
std::mutex held_mutex;
std::map<std::string, zeltar::unique_file> held_files;

void answer(json reply) {
  const std::string line =
      reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The threads of this process, but for the system's thread-pool workers
// (they begin in ntdll, and come and go as they please).
int own_thread_count() {
  HMODULE ntdll = nullptr;
  MODULEINFO module{};
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, L"ntdll.dll", &ntdll) ||
      !GetModuleInformation(GetCurrentProcess(), ntdll, &module, sizeof(module))) {
    throw zeltar::Failure("ntdll not found");
  }
  const auto* const pool_begin = static_cast<const unsigned char*>(module.lpBaseOfDll);
  const auto* const pool_end = pool_begin + module.SizeOfImage;
  const zeltar::unique_file snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) throw zeltar::Failure("CreateToolhelp32Snapshot failed");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    const zeltar::unique_handle thread(
        OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
    if (!thread) continue;  // ended since the snapshot
    const unsigned char* start = nullptr;
    if (NtQueryInformationThread(thread.get(), ThreadQuerySetWin32StartAddress, &start,
                                 sizeof(start), nullptr) != 0) {
      throw zeltar::Failure("NtQueryInformationThread failed");
    }
    if (start < pool_begin || start >= pool_end) ++count;
  }
  return count;
}

json run_request(const json& command) {
  std::string body_text;
  const bool has_body = command.contains("body") && !command["body"].is_null();
  if (has_body) body_text = command["body"].get<std::string>();
  zeltar::HttpRequest request(command.at("url").get<std::string>(),
                              command.value("development", false),
                              has_body ? &body_text : nullptr,
                              command.value("range_start", std::uint64_t{0}),
                              zeltar::to_wide(command.value("credential_headers", "")));
  json result = {{"status", request.status},
                 {"content_range", zeltar::to_utf8(request.query_header(WINHTTP_QUERY_CONTENT_RANGE))}};
  if (command.value("read_body", false)) {
    result["body"] = request.read_body(command.value("limit", std::uint64_t{8388608}));
  }
  return result;
}

json run_request_json(const json& command) {
  const zeltar::Network network(command.value("development", false));
  const json* body = command.contains("body") ? &command["body"] : nullptr;
  return {{"value", network.request_json(command.at("url").get<std::string>(), body,
                                         zeltar::to_wide(command.value("credential_headers", "")))}};
}

// One long operation as the tests watch it: cancelled before it starts,
// after a time or at a progress count when asked; its progress samples, the
// threads that reported them, and how long it took to end once cancelled.
class Watched {
 public:
  explicit Watched(const json& command)
      : cancel_(command.value("cancel_first", false)),
        cancel_at_progress_(command.value("cancel_at_progress", std::uint64_t{0})),
        reports_(!command.value("no_progress", false)),
        counts_threads_(command.value("count_threads", false)),
        threads_settle_ms_(command.value("threads_settle_ms", 1000)),
        threads_before_(counts_threads_ ? own_thread_count() : 0) {
    if (command.contains("cancel_after_ms")) {
      const auto until = start_ + std::chrono::milliseconds(command["cancel_after_ms"].get<int>());
      canceller_ = std::thread([this, until] {
        while (!finished_.load() && Clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!finished_.load()) cancel_now();
      });
    }
  }
  ~Watched() { stop_canceller(); }

  const std::atomic<bool>& cancel() const { return cancel_; }

  zeltar::DownloadProgress progress() {
    if (!reports_) return {};
    return [this](std::uint64_t done, std::uint64_t total) {
      ++progress_calls_;
      progress_threads_.insert(GetCurrentThreadId());
      if (progress_.size() < 256) progress_.push_back({done, total});
      if (cancel_at_progress_ && done >= cancel_at_progress_ && !cancel_.load()) cancel_now();
    };
  }

  // Runs `operation` and describes how it ended; a Failure is a result.
  json run(const std::function<void()>& operation) {
    json result = json::object();
    try {
      operation();
    } catch (const zeltar::Failure& failure) {
      result = {{"ok", false}, {"failure", failure.message}, {"code", failure.code}};
    }
    const double elapsed = milliseconds_since(start_);
    stop_canceller();
    if (counts_threads_) {
      const Clock::time_point ended = Clock::now();
      int after = own_thread_count();
      while (after > threads_before_ && milliseconds_since(ended) < threads_settle_ms_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = own_thread_count();
      }
      result["threads_before"] = threads_before_;
      result["threads_after"] = after;
      result["threads_settled_ms"] = milliseconds_since(ended);
    }
    result["elapsed_ms"] = elapsed;
    if (cancelled_at_ >= 0) result["cancel_to_end_ms"] = elapsed - cancelled_at_;
    result["progress"] = progress_;
    result["progress_calls"] = progress_calls_;
    result["progress_threads"] = progress_threads_.size();
    result["progress_on_caller"] =
        progress_threads_.empty() ||
        (progress_threads_.size() == 1 && *progress_threads_.begin() == GetCurrentThreadId());
    return result;
  }

 private:
  void cancel_now() {
    cancelled_at_ = milliseconds_since(start_);
    cancel_ = true;
  }
  void stop_canceller() {
    finished_ = true;
    if (canceller_.joinable()) canceller_.join();
  }

  const Clock::time_point start_ = Clock::now();
  std::atomic<bool> cancel_;
  std::atomic<double> cancelled_at_{-1.0};
  const std::uint64_t cancel_at_progress_;
  const bool reports_;
  const bool counts_threads_;
  const int threads_settle_ms_;
  const int threads_before_;
  json progress_ = json::array();
  std::uint64_t progress_calls_ = 0;
  std::set<DWORD> progress_threads_;
  std::atomic<bool> finished_{false};
  std::thread canceller_;
};

json run_download(const json& command) {
  const zeltar::Network network(command.value("development", false));
  Watched watched(command);
  return watched.run([&] {
    network.download(command.at("spec"),
                     zeltar::to_wide(command.at("destination").get<std::string>()),
                     watched.cancel(), watched.progress(),
                     zeltar::to_wide(command.value("credential_headers", "")));
  });
}

// {"chunks": [{"url", "hash", "size", "stored", "destination"}, ...]}
json run_chunks(const json& command) {
  const zeltar::Network network(command.value("development", false));
  std::vector<zeltar::ChunkDownload> chunks;
  for (const json& chunk : command.at("chunks")) {
    chunks.push_back({chunk.at("url").get<std::string>(), chunk.at("hash").get<std::string>(),
                      chunk.at("size").get<std::uint64_t>(), chunk.at("stored").get<std::uint64_t>(),
                      zeltar::to_wide(chunk.at("destination").get<std::string>())});
  }
  Watched watched(command);
  return watched.run(
      [&] { zeltar::fetch_chunks(network, chunks, watched.cancel(), watched.progress()); });
}

// The transfer alone, for the benchmark: read the body through a buffer of
// the download's size and throw it away.
json run_drain(const json& command) {
  const Clock::time_point start = Clock::now();
  zeltar::HttpRequest request(command.at("url").get<std::string>(),
                              command.value("development", false), nullptr, 0, std::wstring());
  std::vector<char> buffer(262144);
  std::uint64_t total = 0;
  for (;;) {
    DWORD received = 0;
    if (!WinHttpReadData(request.request.get(), buffer.data(), 262144, &received)) {
      throw zeltar::Failure("read failed");
    }
    if (received == 0) break;
    total += received;
  }
  return {{"status", request.status}, {"bytes", total}, {"elapsed_ms", milliseconds_since(start)}};
}

json run_hold(const json& command) {
  const std::string path = command.at("path").get<std::string>();
  zeltar::unique_file file(CreateFileW(zeltar::to_wide(path).c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw zeltar::Failure("cannot hold " + path);
  std::lock_guard lock(held_mutex);
  held_files[path] = std::move(file);
  return json::object();
}

json run_release(const json& command) {
  std::lock_guard lock(held_mutex);
  held_files.erase(command.at("path").get<std::string>());
  return json::object();
}

json run_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    throw zeltar::Failure("GetProcessMemoryInfo failed");
  }
  return {{"peak_working_set", counters.PeakWorkingSetSize},
          {"working_set", counters.WorkingSetSize}};
}

void run(const json& command) {
  json reply;
  try {
    const std::string op = command.at("op").get<std::string>();
    if (op == "request") {
      reply = run_request(command);
    } else if (op == "request_json") {
      reply = run_request_json(command);
    } else if (op == "download") {
      reply = run_download(command);
    } else if (op == "chunks") {
      reply = run_chunks(command);
    } else if (op == "hold") {
      reply = run_hold(command);
    } else if (op == "release") {
      reply = run_release(command);
    } else if (op == "drain") {
      reply = run_drain(command);
    } else if (op == "memory") {
      reply = run_memory();
    } else {
      throw std::runtime_error("unknown op " + op);
    }
    if (!reply.contains("ok")) reply["ok"] = true;
  } catch (const zeltar::Failure& failure) {
    reply = {{"ok", false}, {"failure", failure.message}, {"code", failure.code}};
  } catch (const json::exception& error) {
    reply = {{"ok", false}, {"error", error.what()}, {"kind", "json"}};
  } catch (const std::filesystem::filesystem_error& error) {
    reply = {{"ok", false}, {"error", error.what()}, {"kind", "filesystem"}};
  } catch (const std::exception& error) {
    reply = {{"ok", false}, {"error", error.what()}, {"kind", "other"}};
  }
  reply["id"] = command.value("id", json());
  answer(std::move(reply));
}

}  // namespace

int main() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::thread> workers;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json command;
    try {
      command = json::parse(line);
    } catch (const json::exception& error) {
      answer({{"ok", false}, {"error", error.what()}, {"kind", "json"}});
      continue;
    }
    workers.emplace_back(run, std::move(command));
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}
