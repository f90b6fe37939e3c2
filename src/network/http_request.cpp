#include "network/http_request.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "network/url_policy.h"
#include "trust/encodings.h"

namespace zeltar {
namespace {

constexpr wchar_t user_agent[] = L"ZELTAR/1.0";
constexpr int resolve_timeout_ms = 5000;
constexpr int connect_timeout_ms = 10000;
constexpr int send_timeout_ms = 10000;
constexpr DWORD read_buffer_size = 65536;
constexpr DWORD min_status_code = 100;
constexpr DWORD max_status_code = 999;

struct UrlTarget {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object_name;
  bool secure = false;
};

UrlTarget split_request_url(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    throw Failure("Invalid server address");
  }
  UrlTarget target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (parts.lpszUrlPath) target.object_name.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.object_name.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.object_name.empty()) target.object_name = L"/";
  return target;
}

std::wstring request_headers(bool has_body, std::uint64_t range_start,
                             const std::wstring& credential_headers) {
  std::wstring headers = L"Accept: application/json, application/octet-stream\r\n";
  if (has_body) headers += L"Content-Type: application/json\r\n";
  if (range_start > 0) headers += L"Range: bytes=" + std::to_wstring(range_start) + L"-\r\n";
  headers += credential_headers;
  return headers;
}

std::wstring until_nul(const wchar_t* text, std::size_t length) {
  const std::wstring_view view(text, length);
  return std::wstring(view.substr(0, view.find(L'\0')));
}

// WinHTTP reports here, on the calling thread, each followed redirect before
// it requests the new URL, each connection it makes and each request it sends.
void CALLBACK on_request_status(HINTERNET handle, DWORD_PTR context, DWORD status,
                                LPVOID information, DWORD information_length) {
  if (context == 0) return;
  auto& notified = *reinterpret_cast<HttpRequest::Notified*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER ||
      status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
    notified.watch->request_sent(handle);
    return;
  }
  if (status != WINHTTP_CALLBACK_STATUS_REDIRECT) return;
  RedirectTrail& trail = notified.trail;
  if (information == nullptr) {
    trail.lose();
    return;
  }
  try {
    trail.follow(to_utf8(until_nul(static_cast<const wchar_t*>(information), information_length)));
  } catch (...) {
    trail.lose();
  }
}

// The URL of the answer as WinHTTP reports it, where it can (some
// implementations do not know the option).
std::optional<std::string> reported_url(HINTERNET request) {
  DWORD length = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &length);
  if (length == 0) return std::nullopt;
  std::wstring url(length / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &length)) return std::nullopt;
  return to_utf8(until_nul(url.data(), url.size()));
}

}  // namespace

HttpSession::HttpSession(std::chrono::milliseconds receive_timeout)
    : session_(WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0)),
      receive_timeout_(receive_timeout),
      watch_(receive_timeout) {
  if (!session_) throw Failure("Cannot initialize network");
  WinHttpSetTimeouts(session_.get(), resolve_timeout_ms, connect_timeout_ms, send_timeout_ms,
                     static_cast<int>(receive_timeout.count()));
}

void HttpSession::prepare(HINTERNET request) const {
  DWORD receive_ms = static_cast<DWORD>(receive_timeout_.count());
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms,
                   sizeof(receive_ms));
}

HINTERNET HttpSession::connect(const std::wstring& host, INTERNET_PORT port) {
  if (connection_ && host == host_ && port == port_) return connection_.get();
  connection_.reset(WinHttpConnect(session_.get(), host.c_str(), port, 0));
  if (!connection_) throw Failure("Server is unavailable");
  host_ = host;
  port_ = port;
  return connection_.get();
}

HttpRequest::HttpRequest(const std::string& url, bool development, const std::string* body,
                         std::uint64_t range_start, const std::wstring& credential_headers,
                         const std::atomic<bool>* cancel)
    : notified{RedirectTrail(url, body == nullptr && credential_headers.empty())},
      cancel_(cancel) {
  if (!is_trusted_url(url, development)) throw Failure("Untrusted download URL");
  if (!credential_headers.empty() && !targets_configured_server(url)) {
    throw Failure("Account credentials cannot be sent to another server");
  }
  own_session.emplace();
  send(*own_session, url, development, body, range_start, credential_headers);
}

HttpRequest::HttpRequest(HttpSession& session, const std::string& url, bool development,
                         const std::atomic<bool>* cancel)
    : notified{RedirectTrail(url, true)}, cancel_(cancel) {
  if (!is_trusted_url(url, development)) throw Failure("Untrusted download URL");
  send(session, url, development, nullptr, 0, std::wstring());
}

bool HttpRequest::watched(const std::function<BOOL()>& call, const char* timed_out) {
  BOOL succeeded = FALSE;
  const CallWatch::Ending ending =
      notified.watch->run(request.get(), cancel_, [&] { succeeded = call(); });
  if (ending == CallWatch::Ending::returned) return succeeded != FALSE;
  request.release();  // the watch closed it
  if (ending == CallWatch::Ending::cancelled) throw Failure("Operation cancelled", cancelled_code);
  throw Failure(timed_out);
}

void HttpRequest::send(HttpSession& session, const std::string& url, bool development,
                       const std::string* body, std::uint64_t range_start,
                       const std::wstring& credential_headers) {
  notified.watch = &session.watch();
  const UrlTarget target = split_request_url(to_wide(url));
  const HINTERNET connection = session.connect(target.host, target.port);

  const wchar_t* verb = body ? L"POST" : L"GET";
  request.reset(WinHttpOpenRequest(connection, verb, target.object_name.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) throw Failure("Cannot create network request");
  session.prepare(request.get());

  // A request with a body or with credentials never follows a redirect; the
  // others follow, except from https to http.
  DWORD redirect_policy = body == nullptr && credential_headers.empty()
                              ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                              : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy,
                   sizeof(redirect_policy));
  const bool notifications =
      WinHttpSetStatusCallback(request.get(), &on_request_status,
                               WINHTTP_CALLBACK_FLAG_REDIRECT |
                                   WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                   WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                               0) != WINHTTP_INVALID_STATUS_CALLBACK;
  if (!notifications) notified.trail.lose();

  const std::wstring headers = request_headers(body != nullptr, range_start, credential_headers);
  const DWORD body_length = body ? static_cast<DWORD>(body->size()) : 0;
  constexpr char unavailable[] = "Server is unavailable. Check your connection.";
  notified.watch->await_headers(notifications);
  // The notifications get what they reach back as the request's context.
  if (!watched(
          [&] {
            return WinHttpSendRequest(
                request.get(), headers.c_str(), static_cast<DWORD>(-1),
                body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, body_length,
                body_length, reinterpret_cast<DWORD_PTR>(&notified));
          },
          unavailable)) {
    throw Failure(unavailable);
  }
  if (!watched([&] { return WinHttpReceiveResponse(request.get(), nullptr); }, unavailable)) {
    throw Failure(unavailable);
  }
  notified.watch->headers_in();

  DWORD status_code = 0;
  DWORD status_size = sizeof(status_code);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status_code, &status_size,
                           WINHTTP_NO_HEADER_INDEX) ||
      status_code < min_status_code || status_code > max_status_code) {
    // Some implementations read a status line without digits as 0.
    throw Failure("Invalid HTTP response");
  }
  status = status_code;

  const std::string final_url = notified.trail.final_url(reported_url(request.get()));
  if (!is_trusted_url(final_url, development)) throw Failure("Unsafe download redirect");
}

std::string HttpRequest::read_body(std::uint64_t limit) {
  std::string body;
  read_pieces(limit, read_buffer_size, {"Connection interrupted", "Server response is too large"},
              [&](const char* data, DWORD size) { body.append(data, size); });
  return body;
}

void HttpRequest::read_pieces(std::uint64_t limit, DWORD buffer_size, const BodyFailures& failures,
                              const std::function<void(const char*, DWORD)>& piece, Pace pace) {
  std::vector<char> buffer(buffer_size);
  std::uint64_t total = 0;
  for (;;) {
    if (cancel_) throw_if_cancelled(*cancel_);
    DWORD wanted = buffer_size;
    if (pace == Pace::as_it_arrives) {
      DWORD available = 0;
      if (!watched([&] { return WinHttpQueryDataAvailable(request.get(), &available); },
                   failures.interrupted)) {
        throw Failure(failures.interrupted);
      }
      if (available == 0) return;
      wanted = std::min(available, buffer_size);
    }
    DWORD received = 0;
    if (!watched([&] { return WinHttpReadData(request.get(), buffer.data(), wanted, &received); },
                 failures.interrupted)) {
      throw Failure(failures.interrupted);
    }
    if (received == 0) return;
    if (received > limit - total) throw Failure(failures.too_large);
    total += received;
    piece(buffer.data(), received);
  }
}

std::wstring HttpRequest::query_header(DWORD info_level) const {
  DWORD length = 0;
  WinHttpQueryHeaders(request.get(), info_level, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &length, WINHTTP_NO_HEADER_INDEX);
  const std::size_t units = length / sizeof(wchar_t);
  if (units == 0) return {};
  std::wstring text(units, L'\0');
  if (!WinHttpQueryHeaders(request.get(), info_level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                           &length, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(std::min<std::size_t>(units, length / sizeof(wchar_t)));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace zeltar
