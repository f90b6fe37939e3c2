#include "package/content_sources.h"

#include <windows.h>

#include <algorithm>

#include "base/failure.h"
#include "trust/lower_hex.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr std::size_t copy_buffer_size = 1 << 20;

[[noreturn]] void refuse_changed() { throw Failure("Local content changed since it was found"); }

// Exactly `size` bytes from where the file stands; fewer means it changed.
void read_exactly(HANDLE file, unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer + done, static_cast<DWORD>(size - done), &read, nullptr)) {
      throw Failure("Cannot read complete file");
    }
    if (read == 0) refuse_changed();
    done += read;
  }
}

}  // namespace

ContentSources::ContentSources(const std::vector<InstalledFile>& installed, fs::path chunk_cache)
    : installed_(installed),
      cache_gate_(chunk_cache),
      sha256_("sha256", 0),
      buffer_(copy_buffer_size) {}

const InstallPathGate& ContentSources::gate_of(const fs::path& directory) {
  auto gate = gates_.find(directory);
  if (gate == gates_.end()) gate = gates_.emplace(directory, directory).first;
  return gate->second;
}

HANDLE ContentSources::open_installed(std::size_t index) {
  if (open_index_ == index) return open_file_.get();
  open_file_.reset();
  open_index_.reset();
  const InstalledFile& file = installed_.at(index);
  open_file_ = std::move(gate_of(file.directory).open_file(file.name).handle);
  open_index_ = index;
  return open_file_.get();
}

bool ContentSources::link(const PlannedFile& file, std::size_t index, TreeAssembly& assembly) {
  const InstalledFile& installed = installed_.at(*file.copy_of);
  if (!installed.unchanged) return false;
  // Our own reading handle does not share deletion: it must not keep
  // another program from renaming or deleting the file meanwhile.
  if (open_index_ == *file.copy_of) {
    open_file_.reset();
    open_index_.reset();
  }
  std::optional<OpenedFile> source;
  try {
    source = gate_of(installed.directory).open_file(installed.name, Opening::read_and_link);
  } catch (const std::exception&) {
    return false;  // gone, or no longer a file inside its version
  }
  return assembly.link(index, *source, *installed.unchanged);
}

void ContentSources::check_chunk(const ManifestChunk& chunk) const {
  Hash hash(sha256_);
  hash.feed(buffer_.data(), static_cast<std::size_t>(chunk.size));
  const Bytes digest = hash.finish();
  if (lower_hex(digest.data(), digest.size()) != chunk.hash) refuse_changed();
}

void ContentSources::write_piece(const PlannedPiece& piece, const ByteSink& sink) {
  const auto size = static_cast<std::size_t>(piece.chunk.size);
  if (size > buffer_.size()) refuse_changed();
  if (piece.origin == PieceOrigin::local) {
    const HANDLE file = open_installed(piece.region.file);
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(piece.region.offset);
    if (!::SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) refuse_changed();
    read_exactly(file, buffer_.data(), size);
  } else {
    const OpenedFile cached = cache_gate_.open_file(piece.chunk.hash);
    LARGE_INTEGER cached_size{};
    if (!::GetFileSizeEx(cached.handle.get(), &cached_size) ||
        static_cast<std::uint64_t>(cached_size.QuadPart) != size) {
      refuse_changed();
    }
    read_exactly(cached.handle.get(), buffer_.data(), size);
  }
  check_chunk(piece.chunk);
  sink(buffer_.data(), size);
}

void ContentSources::copy_whole(const PlannedFile& file, const ByteSink& sink,
                                const std::atomic<bool>& cancel) {
  HANDLE source = nullptr;
  try {
    source = open_installed(*file.copy_of);
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return;
  } catch (const std::exception&) {
    return;  // gone, or no longer a file inside its version
  }
  std::uint64_t left = file.size;
  while (left > 0) {
    throw_if_cancelled(cancel);
    DWORD read = 0;
    const auto asked = static_cast<DWORD>(std::min<std::uint64_t>(buffer_.size(), left));
    if (!::ReadFile(source, buffer_.data(), asked, &read, nullptr) || read == 0) return;
    sink(buffer_.data(), read);
    left -= read;
  }
}

void ContentSources::write(const PlannedFile& file, const ByteSink& sink,
                           const std::atomic<bool>& cancel) {
  if (file.copy_of) return copy_whole(file, sink, cancel);
  for (const PlannedPiece& piece : file.pieces) {
    throw_if_cancelled(cancel);
    write_piece(piece, sink);
  }
}

}  // namespace zeltar
