#include "package/shortcuts.h"

#include <objbase.h>
#include <objidl.h>
#include <shobjidl.h>

#include "base/failure.h"
#include "base/win32_handles.h"
#include "files/file_system.h"

namespace fs = std::filesystem;

namespace zeltar {
namespace {

constexpr wchar_t shortcut_name[] = L"ZELTAR Launcher.lnk";

}  // namespace

fs::path known_folder_path(const KNOWNFOLDERID& folder) {
  unique_co_task<wchar_t*> text;
  if (FAILED(SHGetKnownFolderPath(folder, 0, nullptr, text.put())) || !text) {
    throw Failure("Cannot locate Windows shortcut folder");
  }
  return fs::path(text.get());
}

void create_launcher_shortcut(const fs::path& shortcut, const fs::path& target) {
  // The shell link object takes no longer target, even in extended form.
  if (target.native().size() >= MAX_PATH) {
    throw Failure("Launcher path is too long for a shortcut");
  }
  ensure_directories(shortcut.parent_path());

  com_ptr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.put())))) {
    throw Failure("Cannot create launcher shortcut");
  }
  link.get()->SetPath(target.c_str());
  link.get()->SetWorkingDirectory(target.parent_path().c_str());
  link.get()->SetDescription(L"ZELTAR Launcher");
  link.get()->SetIconLocation(target.c_str(), 0);

  com_ptr<IPersistFile> file;
  if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) ||
      FAILED(file.get()->Save(shortcut.c_str(), TRUE))) {
    throw Failure("Cannot save launcher shortcut");
  }
}

void create_launcher_shortcuts(const fs::path& executable) {
  const auto apartment = enter_com_apartment();
  create_launcher_shortcut(known_folder_path(FOLDERID_Desktop) / shortcut_name, executable);
  create_launcher_shortcut(
      known_folder_path(FOLDERID_Programs) / L"ZELTAR Launcher" / shortcut_name, executable);
}

}  // namespace zeltar
