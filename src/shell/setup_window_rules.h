#pragma once

// The window's decisions that need no window: kept apart so they can be
// tested directly.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "shell/setup_window_look.h"

namespace zeltar {

// Progress bar position (0..100) for a progress event, or nothing when the
// event has no measurable size and the bar keeps its place.
std::optional<int> progress_position(std::uint64_t done, std::uint64_t total);

// A size of the design (given at 96 DPI) at `dpi`: MulDiv(value, dpi, 96).
int scaled_to_dpi(int value, UINT dpi);
RECT scaled_to_dpi(const RECT& rect, UINT dpi);
setup_window_look::FontSpec scaled_to_dpi(setup_window_look::FontSpec font, UINT dpi);

// Button text once a run has ended.
const wchar_t* finished_button_text(bool launcher_ready);

}  // namespace zeltar
