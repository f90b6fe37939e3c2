#pragma once

#include <string>

namespace zeltar {

// May this URL be requested, and may an answer that ended at it be used?
// https with a host and no user information or fragment; plain http only to a
// loopback host and only when `allow_loopback_http` is set. Never raises.
bool is_trusted_url(const std::string& url, bool allow_loopback_http);

// May account credentials be sent to this URL? Only below the configured
// server: its "server" value followed by "/", compared byte for byte.
bool targets_configured_server(const std::string& url);

// The rule of targets_configured_server for a given server value.
bool targets_server(const std::string& url, const std::string& server);

}  // namespace zeltar
