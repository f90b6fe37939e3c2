#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/unique_any.h"
#include "network/call_watch.h"
#include "network/redirect_trail.h"

namespace zeltar {

inline void close_internet(HINTERNET handle) noexcept { ::WinHttpCloseHandle(handle); }
using unique_hinternet = unique_any<HINTERNET, &close_internet>;

// One WinHTTP session and its connection handle to the server last asked
// for. Requests made over one session share its pool of connections, so the
// platform keeps a connection alive from one request to the next.
//
// Its requests fail once an answer stops: no byte of its headers or body for
// the receive timeout, or its headers not all in within that time of the
// request going out. The receive timeout bounds each wait for body bytes,
// the receive-response timeout each wait for header bytes (without it Wine 8
// waits for them as long as the server keeps the connection open), and the
// session's watch the headers as a whole (a server that drips them in one
// byte at a time meets neither timeout). A slow body that keeps moving is
// not cut.
class HttpSession {
 public:
  static constexpr std::chrono::milliseconds default_receive_timeout{15000};

  explicit HttpSession(std::chrono::milliseconds receive_timeout = default_receive_timeout);
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // The connection handle for this host and port, made once per server.
  HINTERNET connect(const std::wstring& host, INTERNET_PORT port);

  // What each request over this session needs set on its own handle.
  void prepare(HINTERNET request) const;

  // Ends the session's blocking calls that must not go on.
  CallWatch& watch() { return watch_; }

 private:
  unique_hinternet session_;
  std::chrono::milliseconds receive_timeout_;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
  unique_hinternet connection_;
  // Stopped first: it may close a request handle while a call is under way.
  CallWatch watch_;
};

// One synchronous HTTP exchange over WinHTTP. The constructor sends the
// request and returns once the status code is known and the URL the answer
// came from has passed the URL policy; the body is left to the caller.
// `cancel`, when given, ends a call blocked in the exchange (within about a
// tenth of a second) with "Operation cancelled".
class HttpRequest {
 public:
  // `body` null: GET; otherwise POST with a JSON body. `range_start` > 0 asks
  // for the rest of a file from that offset. `credential_headers` is added
  // verbatim (each line ending in CR LF) and only goes to the configured server.
  HttpRequest(const std::string& url, bool development, const std::string* body,
              std::uint64_t range_start, const std::wstring& credential_headers,
              const std::atomic<bool>* cancel = nullptr);
  // A GET without credentials over a session the caller keeps for several
  // requests.
  HttpRequest(HttpSession& session, const std::string& url, bool development,
              const std::atomic<bool>* cancel = nullptr);

  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The rest of the body; more than `limit` bytes fail.
  std::string read_body(std::uint64_t limit);

  // What reading a body raises: when the connection fails, and past its limit.
  struct BodyFailures {
    const char* interrupted;
    const char* too_large;
  };
  // How a read returns: once the buffer is full (or the body ends), or with
  // whatever has arrived (Wine 8's read waits to fill the buffer; asking
  // what is available first does not).
  enum class Pace { whole_buffers, as_it_arrives };
  // Reads the body to its end, `buffer_size` bytes at most at a time, handing
  // each piece to `piece`; the pieces never add up to more than `limit`.
  // Checks the cancellation flag, when given, before each read.
  void read_pieces(std::uint64_t limit, DWORD buffer_size, const BodyFailures& failures,
                   const std::function<void(const char* data, DWORD size)>& piece,
                   Pace pace = Pace::whole_buffers);

  // One response header's text, empty when absent or unreadable.
  std::wstring query_header(DWORD info_level) const;

  // What the request's notifications reach while it runs, so it must outlive
  // the handles below (members are destroyed in reverse order).
  struct Notified {
    RedirectTrail trail;
    CallWatch* watch = nullptr;
  };
  Notified notified;
  std::optional<HttpSession> own_session;
  unique_hinternet request;
  std::uint32_t status = 0;

 private:
  void send(HttpSession& session, const std::string& url, bool development,
            const std::string* body, std::uint64_t range_start,
            const std::wstring& credential_headers);
  // One blocking call on `request` under the session's watch: false when it
  // failed. A call the watch ended raises: cancelled, or `timed_out`.
  bool watched(const std::function<BOOL()>& call, const char* timed_out);

  const std::atomic<bool>* cancel_;
};

// What reading a file's body raises, whichever way it is downloaded.
inline constexpr HttpRequest::BodyFailures download_body_failures{
    "Download connection interrupted", "Download exceeds its declared size"};

}  // namespace zeltar
