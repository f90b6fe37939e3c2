#pragma once

// What screen readers need beyond the standard controls' own accessible
// objects, which already read a static control's text and a button's.
#include <windows.h>

namespace zeltar {

// Marks a text control as a polite live region: a screen reader speaks its
// new text when it changes, without moving the reader away. Systems without
// the annotation service (Wine) ignore it.
void mark_live_region(HWND control);

// Announces that the control's text changed: its name changed, and with it
// the live region.
void announce_text_change(HWND control);

}  // namespace zeltar
