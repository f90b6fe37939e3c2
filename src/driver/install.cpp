#include "driver/install.h"

#include <windows.h>
#include <objbase.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "driver/webview.h"
#include "files/file_system.h"
#include "files/windows_paths.h"
#include "network/network.h"
#include "package/installation_layout.h"
#include "package/launcher_installer.h"
#include "shell/progress.h"
#include "shell/setup_state.h"
#include "trust/configuration.h"
#include "trust/encodings.h"
#include "trust/signed_document.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr wchar_t setup_file_name[] = L"ZELTAR Setup.exe";

void copy_setup_executable() {
  const fs::path source = executable_directory() / setup_file_name;
  const fs::path target = install_directory / setup_file_name;

  if (!path_exists(source)) return;
  if (path_exists(target) && same_file(source, target)) return;
  // The installed copy may be running (its window left open).
  replace_file_in_use(source, target);
}

void run_steps() {
  const nlohmann::json& configuration = embedded_configuration();
  Network network(configuration.value("development", false));
  report_progress("Подключаемся к серверу ZELTAR", 0, 0);

  const std::string url = configuration.at("server").get<std::string>() + "/api/v1/distribution";
  nlohmann::json payload;
  {
    const nlohmann::json response = network.request_json(url, nullptr, std::wstring());
    payload = verify_signed_document(response, configuration, "distribution");
  }
  const nlohmann::json& launcher = payload.at("launcher");

  ensure_directories(install_directory);
  install_webview(payload, network, InstallationLayout(install_directory).cache());

  const auto package_progress = [](const std::string&, const std::string& label, std::size_t done,
                                   std::size_t total) { report_progress(label, done, total); };
  const LauncherInstallation installation =
      install_launcher_package(launcher, configuration, network, install_directory,
                               create_shortcuts, cancel_requested, package_progress);

  try {
    copy_setup_executable();
  } catch (const std::exception&) {
    // The launcher is installed and recorded; only the copy of the setup
    // in the installation directory is older than this one.
    report_progress("Лаунчер обновлён. Копию ZELTAR Setup.exe обновить не удалось.", 1, 1);
  }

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

fs::path executable_directory() {
  constexpr DWORD capacity = 32768;
  std::wstring buffer(capacity, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
  if (length == 0 || length >= capacity) throw Failure("Cannot locate launcher");
  buffer.resize(length);
  return fs::path(buffer).parent_path();
}

}  // namespace zeltar
