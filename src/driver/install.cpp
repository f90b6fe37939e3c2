#include "driver/install.h"

#include <windows.h>
#include <objbase.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "driver/distribution_state.h"
#include "driver/setup_copy.h"
#include "driver/webview.h"
#include "files/file_system.h"
#include "files/windows_paths.h"
#include "network/network.h"
#include "package/install_lock.h"
#include "package/installation_layout.h"
#include "package/launcher_installer.h"
#include "shell/progress.h"
#include "shell/setup_state.h"
#include "trust/configuration.h"
#include "trust/document_freshness.h"
#include "trust/encodings.h"
#include "trust/signed_document.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr wchar_t setup_file_name[] = L"ZELTAR Setup.exe";
constexpr char setup_copy_not_updated[] =
    "Лаунчер обновлён. Копию ZELTAR Setup.exe обновить не удалось.";

SetupCopyPlaces setup_copy_places(const InstallationLayout& layout) {
  return {running_executable(), executable_directory() / setup_file_name,
          install_directory / setup_file_name, layout.cache()};
}

// First of all, so that a run that then fails (server down, document
// refused) still leaves a whole installed copy after a stopped swap. Under
// the lock, held only for this: a run waiting for the server must not keep
// another from installing. A run that holds it restored the copy itself.
void restore_stopped_setup_swap(const InstallationLayout& layout) noexcept {
  try {
    InstallLock lock = acquire_install_lock(layout.directory());
    restore_setup_copy_before_document(setup_copy_places(layout));
    release_install_lock(lock);
  } catch (const std::exception&) {
    // Tried again, and reported, once the launcher is installed.
  }
}

// The installed copy of the setup is brought up to date after the launcher,
// and never at its cost: the run still succeeds, saying the copy is older.
// Only a cancellation ends the run from here.
void keep_setup_copy_current(const nlohmann::json& payload, Network& network,
                             const InstallationLayout& layout) {
  try {
    update_setup_copy(payload, network, setup_copy_places(layout), cancel_requested);
  } catch (const Failure& failure) {
    if (failure.code == cancelled_code) throw;
    report_progress(setup_copy_not_updated, 1, 1);
  } catch (const std::exception&) {
    report_progress(setup_copy_not_updated, 1, 1);
  }
}

// A signed document stays valid forever, so whoever answers at the server's
// address could serve an old one again; refuse it here, before anything is
// downloaded.
void refuse_stale_document(const InstallationLayout& layout, const DocumentFreshness& freshness) {
  const FreshnessVerdict verdict =
      judge_document_freshness(read_accepted_sequence(layout), freshness, current_unix_time());
  if (verdict != FreshnessVerdict::accepted) throw Failure(freshness_refusal_message(verdict));
}

void run_steps() {
  const nlohmann::json& configuration = embedded_configuration();
  Network network(configuration.value("development", false));
  report_progress("Подключаемся к серверу ZELTAR", 0, 0);

  const InstallationLayout layout(weakly_canonical_path(absolute_path(install_directory)));
  restore_stopped_setup_swap(layout);

  const std::string url = configuration.at("server").get<std::string>() + "/api/v1/distribution";
  nlohmann::json payload;
  {
    const nlohmann::json response =
        network.request_json(url, nullptr, std::wstring(), &cancel_requested);
    payload = verify_signed_document(response, configuration, "distribution");
  }
  const nlohmann::json& launcher = payload.at("launcher");
  const DocumentFreshness freshness = read_document_freshness(payload);

  // The installer's lock, held from the check until the accepted sequence is
  // stored, so that two runs never judge against the same stored state; the
  // installer works under it too.
  InstallLock lock = acquire_install_lock(layout.directory());
  // A refused document leaves no trace, not even a new installation directory.
  refuse_stale_document(layout, freshness);
  ensure_directories(install_directory);

  install_webview(payload, network, layout.cache());

  const auto package_progress = [](const std::string&, const std::string& label, std::size_t done,
                                   std::size_t total) { report_progress(label, done, total); };
  const LauncherInstallation installation =
      install_launcher_package(launcher, configuration, network, layout, lock, create_shortcuts,
                               cancel_requested, package_progress);
  if (freshness.sequence) {
    try {
      record_accepted_sequence(layout, *freshness.sequence);
    } catch (const std::exception&) {
      // The launcher is installed and recorded, so the run succeeded; the
      // next run that can write the state stores its own sequence.
    }
  }
  // Under the lock: the cache is shared with every other run.
  keep_setup_copy_current(payload, network, layout);
  release_install_lock(lock);

  launcher_executable = installation.executable;
  launcher_ready = true;
  report_progress("Готово. Можно открыть лаунчер.", 1, 1);
  install_running.exchange(false);
  if (!silent_mode) post_setup_event(SETUP_EVENT_SUCCEEDED);
}

}  // namespace

void install() {
  const auto apartment = enter_com_apartment();
  try {
    run_steps();
  } catch (const std::exception& failure) {
    install_running.exchange(false);
    if (silent_mode) throw;
    report_progress("Ошибка: " + to_valid_utf8(failure.what()), 0, 0);
    post_setup_event(SETUP_EVENT_FAILED);
  }
}

fs::path running_executable() {
  constexpr DWORD capacity = 32768;
  std::wstring buffer(capacity, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
  if (length == 0 || length >= capacity) throw Failure("Cannot locate launcher");
  buffer.resize(length);
  return fs::path(buffer);
}

fs::path executable_directory() { return running_executable().parent_path(); }

}  // namespace zeltar
