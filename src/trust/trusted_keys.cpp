#include "trust/trusted_keys.h"

namespace zeltar {

std::vector<TrustedKey> trusted_public_keys(const nlohmann::json& configuration) {
  std::vector<TrustedKey> keys{{configuration.at("public_key"), "public_key"}};
  const auto additional = configuration.find(additional_public_keys_member);
  if (additional == configuration.end()) return keys;
  const auto& list = additional->get_ref<const nlohmann::json::array_t&>();
  for (std::size_t i = 0; i < list.size(); ++i) {
    keys.push_back({list[i], std::string(additional_public_keys_member) + "[" +
                                 std::to_string(i) + "]"});
  }
  return keys;
}

}  // namespace zeltar
