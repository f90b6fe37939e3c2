#pragma once

#include <string>

namespace zeltar {

// The URL rules themselves, portable, so that the publisher's tool accepts
// exactly the addresses the setup will request.

// May this URL be requested, and may an answer that ended at it be used?
// https with a host and no user information or fragment; plain http only to a
// loopback host and only when `allow_loopback_http` is set. The URL must also
// split as the platform's splitter splits: http or https in any letter case,
// "://", a host (a bracketed IPv6 literal keeps its brackets) and at most a
// port of 1 to 65535. Never raises.
bool is_trusted_url(const std::string& url, bool allow_loopback_http);

// The rule of targets_configured_server for a given server value: `server`
// followed by "/", compared byte for byte.
bool targets_server(const std::string& url, const std::string& server);

}  // namespace zeltar
