#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace zeltar {

using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Network::download writes "<destination>" + this until the file is whole.
inline constexpr char partial_download_suffix[] = ".part";

// The caller-facing handle of the network subsystem. It holds no connection:
// every request opens its own WinHTTP session.
class Network {
 public:
  explicit Network(bool development) : development(development) {}

  // One JSON API call: GET without a body, POST with one. A set `cancel`
  // ends it with "Operation cancelled", also while it waits for the server.
  nlohmann::json request_json(const std::string& url, const nlohmann::json* body,
                              const std::wstring& credential_headers,
                              const std::atomic<bool>* cancel = nullptr) const;

  // Fetches the file a download specification describes into `destination`,
  // resuming from the partial file and verifying size and digest. The bytes
  // `progress` hears never fall, also when an attempt starts over.
  void download(const nlohmann::json& spec, const std::filesystem::path& destination,
                const std::atomic<bool>& cancel, const DownloadProgress& progress,
                const std::wstring& credential_headers) const;

  bool development;
};

}  // namespace zeltar
