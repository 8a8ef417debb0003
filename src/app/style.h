// The GUI library's look for the launcher: the dark preset with our style and colours, and
// the three fonts with Cyrillic glyphs. Runs once at start-up, after the GUI context exists.
#pragma once

#include "platform/system.h"

namespace zor {

struct App;

// Style and colours, then every size multiplied by `scale`.
void applyStyle(float scale);

// fontBody (17 px), fontTitle (30 px) and fontBold (21 px), each times `scale`. A missing
// regular face falls back to the built-in font, a missing bold one to fontBody.
void loadFonts(App& app, float scale, const platform::FontFiles& files = platform::fontFiles());

}  // namespace zor
