#pragma once

#include <filesystem>

namespace zeltar {

// One complete setup run. Reads and writes only the process-wide setup state.
// Silent mode: a failure leaves as the exception thrown inside. Interactive
// mode: failures are reported to the window and never leave.
void install();

// The running executable's own file, and the directory that holds it.
std::filesystem::path running_executable();
std::filesystem::path executable_directory();

}  // namespace zeltar
