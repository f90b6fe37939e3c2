#include "shell/setup_window_rules.h"

#include <algorithm>

#include "shell/display_scale.h"
#include "shell/setup_window_look.h"

namespace zeltar {

std::optional<int> progress_position(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  // Wide enough that done * 100 cannot wrap around for any 64-bit count.
  const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100 / total;
  return static_cast<int>(std::min<unsigned __int128>(percent, 100));
}

int scaled_to_dpi(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), static_cast<int>(design_dpi));
}

RECT scaled_to_dpi(const RECT& rect, UINT dpi) {
  // Each edge on its own, so that neighbours that touch at 100 % still touch.
  return {scaled_to_dpi(rect.left, dpi), scaled_to_dpi(rect.top, dpi),
          scaled_to_dpi(rect.right, dpi), scaled_to_dpi(rect.bottom, dpi)};
}

setup_window_look::FontSpec scaled_to_dpi(setup_window_look::FontSpec font, UINT dpi) {
  return {scaled_to_dpi(font.height, dpi), font.weight};
}

const wchar_t* finished_button_text(bool launcher_ready) {
  return launcher_ready ? setup_window_look::open_launcher_button_text
                        : setup_window_look::retry_button_text;
}

}  // namespace zeltar
