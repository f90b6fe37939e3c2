#pragma once

#include <filesystem>
#include <string>

namespace zeltar::testing {

// A signed copy of the installer stand-in, made by make_signed_programs.py
// at build time: "signed.exe" and "renewed.exe" by one subject,
// "other-publisher.exe" by another, and the refused kinds ("tampered.exe",
// "untrusted.exe", "unchained.exe"). As Wine names it.
inline std::filesystem::path signed_program(const char* name) {
  std::string path = "Z:" + std::string(ZELTAR_SIGNED_PROGRAMS) + "/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace zeltar::testing
