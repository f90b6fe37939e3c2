#include "network/network.h"

#include "base/failure.h"
#include "network/distribution_site.h"
#include "network/http_request.h"
#include "network/scrubbed_text.h"

namespace zeltar {

nlohmann::json Network::request_json(const std::string& url, const nlohmann::json* body,
                                     const std::wstring& credential_headers,
                                     const std::atomic<bool>* cancel) const {
  ScrubbedText serialised;
  if (body) serialised.assign_compact(*body);

  std::uint32_t status = 0;
  nlohmann::json value;
  {
    HttpRequest request(url, development, body ? &serialised.text() : nullptr, 0,
                        credential_headers, cancel);
    // The one JSON answer the setup asks for is the distribution document.
    const std::string text = request.read_body(largest_document);
    value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
    status = request.status;
  }

  if (status == 200) {
    if (value.is_discarded()) throw Failure("Server returned invalid JSON");
    serialised.scrub();
    return value;
  }
  // An error answer explains itself in a string "detail", shown as it is.
  if (value.is_object()) {
    const auto detail = value.find("detail");
    if (detail != value.end() && detail->is_string()) {
      throw Failure(detail->get<std::string>(), static_cast<std::int32_t>(status));
    }
  }
  throw Failure("Server request failed", static_cast<std::int32_t>(status));
}

}  // namespace zeltar
