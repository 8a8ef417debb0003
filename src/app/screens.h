// The per-frame picture: title bar, self-update notice, sign-in form, account box and
// bottom bar. Everything runs on the UI thread inside a GUI frame.
#pragma once

#include "app/app.h"

#include <cstddef>

namespace zor {

// The whole frame; W and H are the GUI's display size.
void frame(App& app, float scale);

void drawAuth(App& app, float scale);
// `width` is the bar's usable inner width.
void drawBottom(App& app, float scale, float width);
void drawAccount(App& app, float scale);

// The orange main-action button; greyed and inert when not enabled.
bool accentButton(const char* label, float width, float height, bool enabled);

// A full-width text input with an eye at its right end that toggles `showFlag`.
// Returns the input's result (true on Enter with the Enter-returns flag).
bool passwordField(const char* id, const char* hint, char* buffer, std::size_t capacity,
                   bool& showFlag, int extraFlags, float scale);

}  // namespace zor
