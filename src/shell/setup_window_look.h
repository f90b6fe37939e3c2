#pragma once

// What the setup window looks like: colours, fonts, positions and texts, every
// size at 100 % (96 DPI); the window scales them to its display. Shared with
// the test program that checks the window.
#include <windows.h>

namespace zeltar::setup_window_look {

inline constexpr wchar_t class_name[] = L"ZELTARSetupWindow";
inline constexpr wchar_t title[] = L"ZELTAR Launcher \u2014 установка";
inline constexpr int icon_resource_id = 101;
inline constexpr int install_button_id = 100;
inline constexpr int window_width = 640;
inline constexpr int window_height = 460;

inline constexpr COLORREF background_colour = RGB(0x0C, 0x11, 0x19);
inline constexpr COLORREF accent_colour = RGB(0x8F, 0xF1, 0xD1);
inline constexpr COLORREF heading_colour = RGB(0xF0, 0xF5, 0xFA);
inline constexpr COLORREF description_colour = RGB(0x95, 0xA9, 0xBA);
inline constexpr COLORREF status_colour = RGB(0xAE, 0xC1, 0xCC);
inline constexpr COLORREF footer_colour = RGB(0x52, 0x66, 0x77);
inline constexpr COLORREF track_colour = RGB(0x24, 0x32, 0x3E);

struct FontSpec {
  int height;  // negative: character height in pixels
  int weight;
};
inline constexpr FontSpec heading_font{-27, 600};
inline constexpr FontSpec body_font{-15, 400};
inline constexpr FontSpec small_font{-12, 400};
inline constexpr wchar_t font_face[] = L"Segoe UI";

// Child controls, in client pixels.
inline constexpr RECT progress_bar_rect{42, 286, 42 + 540, 286 + 5};
inline constexpr RECT install_button_rect{360, 315, 360 + 222, 315 + 40};

enum class FontKind { heading, body, small };

// Drawn by the window itself.
struct PaintedText {
  const wchar_t* text;
  FontKind font;
  COLORREF colour;
  RECT rect;
  UINT format;
};

// Shown by a static control in the window's colours, so that screen readers
// read it as the text it is.
struct ShownText {
  int control_id;
  const wchar_t* text;  // null: the current status text
  FontKind font;
  COLORREF colour;
  RECT rect;
};

inline constexpr wchar_t caption_text[] = L"Z E L T A R   /   S E T U P";
inline constexpr wchar_t heading_text[] = L"Твоя игра начинается здесь.";
// Kept short enough to fit its rectangle also in wider fallback faces.
inline constexpr wchar_t description_text[] =
    L"Лаунчер обновляет игру и запускает её в один клик.\n"
    L"Права администратора не нужны.";
inline constexpr wchar_t footer_text[] = L"ZELTAR LAUNCHER    \u00B7    WINDOWS 64-BIT";

inline constexpr int heading_id = 110;
inline constexpr int description_id = 111;
inline constexpr int status_id = 112;
inline constexpr RECT status_rect{42, 241, 582, 279};
// How a left-aligned static control without prefix characters draws.
inline constexpr UINT status_format = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;

// In reading order, top to bottom.
inline constexpr ShownText shown_texts[] = {
    {heading_id, heading_text, FontKind::heading, heading_colour, {39, 88, 610, 145}},
    {description_id, description_text, FontKind::body, description_colour, {42, 153, 580, 219}},
    {status_id, nullptr, FontKind::small, status_colour, status_rect},
};

// Decoration: the spaced-out letters would be spelled one by one, and the
// title bar already names the product to a screen reader.
inline constexpr PaintedText painted_texts[] = {
    {caption_text, FontKind::small, accent_colour, {42, 38, 600, 66}, 0},
    {footer_text, FontKind::small, footer_colour, {42, 370, 570, 402}, 0},
};

inline constexpr wchar_t initial_status[] = L"Установщик загрузит актуальную версию лаунчера.";
inline constexpr wchar_t cancelling_status[] = L"Останавливаем установку\u2026";
inline constexpr wchar_t failure_prefix[] = L"Ошибка: ";

inline constexpr wchar_t install_button_text[] = L"Установить лаунчер";
inline constexpr wchar_t installing_button_text[] = L"Устанавливаем\u2026";
inline constexpr wchar_t open_launcher_button_text[] = L"Открыть лаунчер";
inline constexpr wchar_t retry_button_text[] = L"Повторить";

}  // namespace zeltar::setup_window_look
