#include "network/url_policy.h"

#include "trust/configuration.h"

namespace zeltar {

bool targets_configured_server(const std::string& url) {
  return targets_server(url, embedded_configuration().at("server").get<std::string>());
}

}  // namespace zeltar
