#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeltar {

// The highest distribution document sequence accepted for an installation,
// kept in "distribution-state.json" ({"sequence": N}) beside
// "installation.json". `root` is the installation directory in the form the
// package installer uses (absolute, weakly canonical).

// None when nothing is stored, and also when the file is missing, unreadable
// or damaged: losing it must never stop a setup.
std::optional<std::uint64_t> read_accepted_sequence(const std::filesystem::path& root);

// Stores `sequence` unless an equal or higher one is stored already, so the
// stored value only ever moves forward.
void record_accepted_sequence(const std::filesystem::path& root, std::uint64_t sequence);

}  // namespace zeltar
