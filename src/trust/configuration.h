#pragma once

#include <nlohmann/json.hpp>

namespace zeltar {

// The deployment settings compiled into this build, parsed on first use.
const nlohmann::json& embedded_configuration();

// The raw text, chosen when the build is configured. The program file holds
// it, NUL-terminated, in a section of this name.
extern const char* const embedded_configuration_text;
inline constexpr char embedded_configuration_section[] = ".zconfig";

}  // namespace zeltar
