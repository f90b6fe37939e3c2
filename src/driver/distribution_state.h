#pragma once

#include <cstdint>
#include <optional>

#include "package/installation_layout.h"

namespace zeltar {

// The highest distribution document sequence accepted for an installation,
// kept in "distribution-state.json" ({"sequence": N}) beside
// "installation.json".

// None when nothing is stored, and also when the file is missing, unreadable
// or damaged: losing it must never stop a setup.
std::optional<std::uint64_t> read_accepted_sequence(const InstallationLayout& layout);

// Stores `sequence` unless an equal or higher one is stored already, so the
// stored value only ever moves forward.
void record_accepted_sequence(const InstallationLayout& layout, std::uint64_t sequence);

}  // namespace zeltar
