#pragma once

#include <string_view>

namespace zeltar {

// Well-formed UTF-8 as Windows' strict conversion accepts it: shortest forms
// only, no surrogates, nothing above U+10FFFF. Portable, so that the
// publisher's tool judges text as the setup's conversion will.
bool is_valid_utf8(std::string_view text);

}  // namespace zeltar
