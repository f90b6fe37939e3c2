#include "network/call_watch.h"

#include "network/wine_socket_cancel.h"

namespace zeltar {
namespace {

// How often the watch looks at a call in progress: cancellation ends a call
// within about this long.
constexpr std::chrono::milliseconds look_interval(50);

}  // namespace

CallWatch::CallWatch(std::chrono::milliseconds header_time)
    : header_time_(header_time), cancels_socket_io_(running_under_wine()) {
  thread_ = std::thread([this] { watch(); });
}

CallWatch::~CallWatch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

CallWatch::Ending CallWatch::run(HINTERNET request, const std::atomic<bool>* cancel,
                                 const std::function<void()>& call) {
  {
    const std::lock_guard lock(mutex_);
    calling_ = request;
    cancel_ = cancel;
    ending_ = Ending::returned;
  }
  call();
  std::unique_lock lock(mutex_);
  // The handle stays the watch's until its close is over.
  changed_.wait(lock, [this] { return !closing_; });
  calling_ = nullptr;
  cancel_ = nullptr;
  return ending_;
}

void CallWatch::await_headers(bool reported) {
  const std::lock_guard lock(mutex_);
  awaiting_headers_ = true;
  connection_.reset();
  headers_due_.reset();
  if (!reported) headers_due_ = Clock::now() + header_time_;
}

void CallWatch::headers_in() {
  const std::lock_guard lock(mutex_);
  awaiting_headers_ = false;
  headers_due_.reset();
}

void CallWatch::request_sent(HINTERNET request) {
  std::optional<ConnectionEnds> connection;
  if (cancels_socket_io_) connection = connection_ends(request);
  const std::lock_guard lock(mutex_);
  if (connection) connection_ = connection;
  if (awaiting_headers_) headers_due_ = Clock::now() + header_time_;
}

void CallWatch::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (calling_ && !closing_) {
      if (ending_ == Ending::returned) {
        if (cancel_ && cancel_->load()) {
          end_call(lock, Ending::cancelled);
        } else if (headers_due_ && Clock::now() >= *headers_due_) {
          end_call(lock, Ending::timed_out);
        }
      } else if (cancels_socket_io_ && connection_) {
        // The call did not return yet: the cancel may have come between two
        // reads, or before the connection was known.
        cancel_socket_io(*connection_);
      }
    }
    auto until = Clock::now() + look_interval;
    if (calling_ && ending_ == Ending::returned && headers_due_ && *headers_due_ < until) {
      until = *headers_due_;
    }
    changed_.wait_until(lock, until, [this] { return stopping_; });
  }
}

// Closing a handle may wait for the call's notifications, which take the
// lock: the close runs outside it, and the call's owner waits for it.
void CallWatch::end_call(std::unique_lock<std::mutex>& lock, Ending ending) {
  ending_ = ending;
  closing_ = true;
  const HINTERNET request = calling_;
  lock.unlock();
  WinHttpCloseHandle(request);
  lock.lock();
  if (cancels_socket_io_ && connection_) cancel_socket_io(*connection_);
  closing_ = false;
  changed_.notify_all();
}

}  // namespace zeltar
