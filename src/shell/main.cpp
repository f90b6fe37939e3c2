// Entry point: reads the options, then runs the setup silently or shows the
// setup window.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <exception>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "driver/install.h"
#include "shell/display_scale.h"
#include "shell/options.h"
#include "shell/progress.h"
#include "shell/setup_state.h"
#include "shell/setup_window.h"
#include "trust/encodings.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

fs::path default_install_directory() {
  unique_co_task<wchar_t*> folder;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, folder.put())) ||
      !folder) {
    throw Failure("Cannot find application data directory");
  }
  return fs::path(folder.get()) / L"Programs" / L"ZELTAR Launcher";
}

std::vector<std::wstring> command_line_arguments() {
  int count = 0;
  unique_local<wchar_t**> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::wstring> result;
  for (int i = 1; arguments && i < count; ++i) result.emplace_back(arguments.get()[i]);
  return result;
}

void read_options() {
  Options options;
  options.install_directory = default_install_directory();
  options = parse_options(command_line_arguments(), options, full_path_name);
  install_directory = options.install_directory;
  silent_mode = options.silent;
  create_shortcuts = options.create_shortcuts;
}

bool requested_silent_mode() {
  const auto keep = [](const std::wstring& value) { return fs::path(value); };
  return parse_options(command_line_arguments(), Options{}, keep).silent;
}

void run_interactive(HINSTANCE instance, int show_command) {
  InitCommonControls();
  declare_dpi_awareness();
  WindowResources resources = create_window_resources();
  create_setup_window(instance, resources);
  ShowWindow(main_window, show_command);
  UpdateWindow(main_window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (handle_window_key(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A run still finishing must end before the process does.
  if (worker.joinable()) worker.join();
  if (const std::exception_ptr failure = take_window_failure()) std::rethrow_exception(failure);
}

void report_fatal(const std::exception& failure) {
  if (silent_mode) {
    write_standard_output(error_line(failure.what()));
  } else {
    MessageBoxW(nullptr, to_wide_lenient(failure.what()).c_str(), L"ZELTAR Setup", MB_ICONERROR);
  }
}

int run(HINSTANCE instance, int show_command) {
  const auto apartment = enter_com_apartment();
  try {
    read_options();
  } catch (const std::exception& failure) {
    // The options could not be applied; still report on the channel the
    // caller asked for.
    silent_mode = requested_silent_mode();
    report_fatal(failure);
    return 1;
  }
  try {
    if (silent_mode) {
      install();
    } else {
      run_interactive(instance, show_command);
    }
  } catch (const std::exception& failure) {
    report_fatal(failure);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace zeltar

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  return zeltar::run(instance, show_command);
}
