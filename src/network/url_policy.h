#pragma once

#include <string>

#include "network/url_rules.h"

namespace zeltar {

// May account credentials be sent to this URL? Only below the configured
// server: its "server" value followed by "/", compared byte for byte.
bool targets_configured_server(const std::string& url);

}  // namespace zeltar
