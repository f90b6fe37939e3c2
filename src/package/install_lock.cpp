#include "package/install_lock.h"

#include "base/failure.h"
#include "files/windows_names.h"
#include "files/windows_paths.h"
#include "trust/encodings.h"
#include "trust/hash.h"

namespace zeltar {
namespace {

std::wstring named_by_digest(const wchar_t* prefix, const std::string& key) {
  const Bytes digest = hash_bytes(Bytes(key.begin(), key.end()), "sha256");
  return prefix + to_wide(to_hex(digest));
}

HeldMutex take_mutex(const std::wstring& name) {
  unique_handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) throw Failure("Cannot lock launcher installation");
  const DWORD result = WaitForSingleObject(mutex.get(), 0);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    throw Failure(
        "Другая копия ZELTAR уже устанавливает обновление. Повтори запуск немного позже.");
  }
  return HeldMutex(mutex.release());
}

}  // namespace

std::wstring install_lock_name(const std::filesystem::path& installation_directory) {
  std::string key = path_to_utf8(weakly_canonical_path(installation_directory));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return named_by_digest(L"Local\\ZELTAR-Install-", key);
}

std::wstring install_lock_folded_name(const std::filesystem::path& installation_directory) {
  const std::wstring canonical = weakly_canonical_path(installation_directory).native();
  return named_by_digest(L"Local\\ZELTAR-Install-Name-",
                         path_to_utf8(windows_folded_text(canonical, NameFold::widest)));
}

// The spelling's mutex first, as earlier setups take it: a run that meets
// one of them holds nothing of the directory's.
InstallLock acquire_install_lock(const std::filesystem::path& installation_directory) {
  HeldMutex by_spelling = take_mutex(install_lock_name(installation_directory));
  HeldMutex by_name = take_mutex(install_lock_folded_name(installation_directory));
  return InstallLock(std::move(by_spelling), std::move(by_name));
}

void release_install_lock(InstallLock& lock) { lock.reset(); }

}  // namespace zeltar
