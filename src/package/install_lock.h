#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/win32_handles.h"

namespace zeltar {

// A named mutex this process holds; released and closed when the owner goes
// out of scope.
inline void release_and_close_mutex(HANDLE mutex) noexcept {
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}
using HeldMutex = unique_any<HANDLE, &release_and_close_mutex>;

// What keeps two setup processes out of one installation directory: two
// named mutexes, both held. One is named by the directory's spelling as every
// setup, an earlier one too, derives it; the other by every spelling Windows
// may take for the directory, so that two runs given it in another letter
// case exclude each other as well.
class InstallLock {
 public:
  InstallLock() = default;
  InstallLock(HeldMutex by_spelling, HeldMutex by_name) noexcept
      : by_spelling_(std::move(by_spelling)), by_name_(std::move(by_name)) {}

  explicit operator bool() const noexcept { return by_spelling_ && by_name_; }
  void reset() noexcept {
    by_name_.reset();
    by_spelling_.reset();
  }

 private:
  HeldMutex by_spelling_;
  HeldMutex by_name_;
};

// "Local\ZELTAR-Install-" + SHA-256 of the directory's canonical text with
// ASCII letters lower-cased.
std::wstring install_lock_name(const std::filesystem::path& installation_directory);

// "Local\ZELTAR-Install-Name-" + SHA-256 of the directory's canonical text
// in the widest fold of the name rule.
std::wstring install_lock_folded_name(const std::filesystem::path& installation_directory);

// Takes the lock without waiting; fails at once when another process holds it.
InstallLock acquire_install_lock(const std::filesystem::path& installation_directory);

void release_install_lock(InstallLock& lock);

}  // namespace zeltar
