#pragma once

#include <cstdint>

namespace zeltar {

// What a distribution site holds, as the publisher writes it and the setup
// reads it: both programs compile these names, so they cannot drift apart.

// The signed distribution document is at most this large: the setup reads
// no more of the answer, and the publisher writes and reads none larger.
inline constexpr std::uint64_t largest_document = 8388608;  // 8 MiB

// The folders below the site's base URL: one for the files a document or a
// content manifest names by their SHA-256 (the package ZIP, the installers,
// the content manifest), one for the content chunks.
inline constexpr char file_folder[] = "files";
inline constexpr char chunk_folder[] = "chunks";

}  // namespace zeltar
