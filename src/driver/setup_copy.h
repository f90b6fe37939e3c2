#pragma once

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "network/network.h"

namespace zeltar {

// The files that decide what the installed copy of the setup becomes.
struct SetupCopyPlaces {
  std::filesystem::path running;    // the running setup's own file
  std::filesystem::path beside;     // "ZELTAR Setup.exe" in the running setup's directory
  std::filesystem::path installed;  // the copy in the installation directory
  std::filesystem::path cache;      // the installation's download cache
};

// What a run does first, before it asks for the document, so that a run that
// fails early still leaves a whole installed copy after a swap stopped
// between its two moves: the new copy when it is the setup beside the running
// one, byte for byte, else the old one that was moved aside. A new copy only
// the document can vouch for is left for restore_setup_copy. A move that
// fails raises the filesystem error of "rename".
void restore_setup_copy_before_document(const SetupCopyPlaces& places);

// The installed copy put back when a swap of it was stopped between its two
// moves and left it missing: the new copy when it is whole and one this run
// would install itself (the setup beside the running one, byte for byte, or
// the file the document names with a valid signature of the running setup's
// own signer), else the old one that was moved aside. Then what the swap
// left beside it goes. update_setup_copy starts with it.
void restore_setup_copy(const nlohmann::json& payload, const SetupCopyPlaces& places);

// Makes the installed copy of the setup what the payload says it should be.
// Without a "setup" entry, and when the setup beside the running one is the
// named file, that file is copied in, as every run did before the entry
// existed. When the installed copy already is the named file nothing
// happens. Otherwise, and only when the running setup itself carries a valid
// Windows signature, the named file is downloaded into the cache, must carry
// a valid signature of the same subject, and replaces the installed copy,
// which may be running. A running setup without a valid signature never
// installs a downloaded one: it copies itself. Failures leave the installed
// copy whole; the launcher installation does not depend on them.
void update_setup_copy(const nlohmann::json& payload, Network& network,
                       const SetupCopyPlaces& places, const std::atomic<bool>& cancel);

}  // namespace zeltar
