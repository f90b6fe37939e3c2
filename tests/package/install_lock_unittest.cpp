#include "package/install_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/failure.h"
#include "support/test_support.h"

namespace zeltar {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

const char* const busy_message =
    "Другая копия ZELTAR уже устанавливает обновление. Повтори запуск немного позже.";

// A mutex is re-entrant for its owning thread, so contention needs another one.
std::string acquire_on_other_thread(const fs::path& directory) {
  std::string outcome;
  std::thread([&] {
    try {
      InstallLock lock = acquire_install_lock(directory);
      outcome = "acquired";
    } catch (const Failure& failure) {
      outcome = failure.what();
    }
  }).join();
  return outcome;
}

TEST(InstallLockName, DerivedFromTheCanonicalPathWithAsciiCaseFolded) {
  TemporaryDirectory base;
  const fs::path directory = base.path() / "Launcher";
  const std::wstring name = install_lock_name(directory);
  ASSERT_EQ(name.size(), 85u);
  EXPECT_EQ(name.substr(0, 21), L"Local\\ZELTAR-Install-");
  EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 21), std::wstring::npos);

  std::wstring upper = directory.native();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_EQ(install_lock_name(upper), name);
  EXPECT_EQ(install_lock_name(base.path() / "x" / ".." / "." / "Launcher"), name);
  EXPECT_NE(install_lock_name(base.path() / "Launcher2"), name);
  // Only ASCII letters are folded.
  EXPECT_NE(install_lock_name(base.path() / L"Ä"), install_lock_name(base.path() / L"ä"));
}

TEST(InstallLock, SecondHolderFailsAtOnceUntilReleased) {
  TemporaryDirectory base;
  InstallLock lock = acquire_install_lock(base.path());
  EXPECT_EQ(acquire_on_other_thread(base.path()), busy_message);
  release_install_lock(lock);
  EXPECT_FALSE(lock);
  EXPECT_EQ(acquire_on_other_thread(base.path()), "acquired");
}

// Two runs given the directory in another letter case, before it is there
// to answer for its own spelling.
TEST(InstallLock, SpellingsWindowsTakesForOneDirectoryExcludeEachOther) {
  TemporaryDirectory base;
  const fs::path spelled = base.path() / L"\u0401\u0436\u0438\u043a";
  const fs::path other = base.path() / L"\u0451\u0416\u0418\u041a";
  EXPECT_EQ(install_lock_folded_name(spelled), install_lock_folded_name(other));
  EXPECT_EQ(install_lock_folded_name(spelled).substr(0, 26), L"Local\\ZELTAR-Install-Name-");
  EXPECT_NE(install_lock_folded_name(spelled), install_lock_folded_name(base.path() / L"\u0401"));

  InstallLock lock = acquire_install_lock(spelled);
  EXPECT_EQ(acquire_on_other_thread(other), busy_message);
  release_install_lock(lock);
  EXPECT_EQ(acquire_on_other_thread(other), "acquired");
}

// An earlier setup takes only the mutex named by the spelling: the two keep
// out of each other both ways.
TEST(InstallLock, ExcludesASetupThatTakesOnlyTheSpellingsMutex) {
  TemporaryDirectory base;
  const std::wstring earlier_name = install_lock_name(base.path());
  {
    HeldMutex earlier(CreateMutexW(nullptr, FALSE, earlier_name.c_str()));
    ASSERT_TRUE(earlier);
    ASSERT_EQ(WaitForSingleObject(earlier.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(acquire_on_other_thread(base.path()), busy_message);
  }
  InstallLock lock = acquire_install_lock(base.path());
  DWORD earlier_wait = WAIT_FAILED;
  std::thread([&] {
    unique_handle earlier(CreateMutexW(nullptr, FALSE, earlier_name.c_str()));
    if (earlier) earlier_wait = WaitForSingleObject(earlier.get(), 0);
  }).join();
  EXPECT_EQ(earlier_wait, static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(InstallLock, AbandonedLockIsTakenOver) {
  TemporaryDirectory base;
  InstallLock abandoned;
  std::thread([&] {
    // The thread ends while holding the mutexes, as a killed process would.
    abandoned = acquire_install_lock(base.path());
  }).join();
  InstallLock lock = acquire_install_lock(base.path());
  EXPECT_TRUE(lock);
}

}  // namespace
}  // namespace zeltar
