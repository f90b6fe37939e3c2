#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "network/wine_socket_cancel.h"

namespace zeltar {

// Watches the blocking WinHTTP calls made over one session, one call at a
// time, from a thread of its own, and ends a call that must not go on: when
// its transfer is cancelled, and when an answer's headers are not all in
// within the header time of its request going out. (The receive timeouts
// bound each wait for a byte, not headers that keep dripping in.) Ending a
// call closes its request handle, which wakes the call on Windows; under
// Wine the socket's I/O is cancelled as well (wine_socket_cancel.h).
class CallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CallWatch(std::chrono::milliseconds header_time);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  enum class Ending { returned, cancelled, timed_out };

  // Runs `call`, which blocks on `request`, on this thread under watch; a set
  // `cancel` (if given) ends it. Unless it returned by itself the watch has
  // closed `request`, which its owner must then release, not close.
  Ending run(HINTERNET request, const std::atomic<bool>* cancel,
             const std::function<void()>& call);

  // The calls from here to `headers_in` wait for an answer's headers. Their
  // time counts from each request going out (`request_sent`), or from now
  // when the platform does not report that.
  void await_headers(bool reported);
  void headers_in();

  // From the request's notifications, on the calling thread: its connection
  // is made, or a request (a redirected one too) goes out over it.
  void request_sent(HINTERNET request);

 private:
  void watch();
  void end_call(std::unique_lock<std::mutex>& lock, Ending ending);

  const std::chrono::milliseconds header_time_;
  const bool cancels_socket_io_;
  std::mutex mutex_;
  std::condition_variable changed_;
  HINTERNET calling_ = nullptr;
  const std::atomic<bool>* cancel_ = nullptr;
  Ending ending_ = Ending::returned;
  bool closing_ = false;
  bool awaiting_headers_ = false;
  std::optional<Clock::time_point> headers_due_;
  std::optional<ConnectionEnds> connection_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zeltar
