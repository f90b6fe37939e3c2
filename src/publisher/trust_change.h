#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "publisher/openssl_owners.h"

namespace zeltar::publisher {

// Refuses a release that changes two things installed setups trust at once:
// the key that signs the document (`published`, the document now in `out`,
// does not verify with `key`) and the subject that signs the setup they
// become (the setup `published` names has another signer's subject than
// `setup`). An installed setup accepts a document only with a key it
// trusts and a new setup only from its own signer's subject; changed one at
// a time, one of the two always carries players over. Nothing to compare
// (no document yet, no setup named before or now) is no change.
void check_one_trust_change(const std::optional<std::string>& published,
                            const std::filesystem::path& out, EVP_PKEY* key,
                            const std::optional<std::filesystem::path>& setup);

}  // namespace zeltar::publisher
