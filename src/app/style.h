// The GUI library's look for the launcher: the dark preset with our style and colours, and
// the three fonts with Cyrillic glyphs. Runs once at start-up, after the GUI context exists.
#pragma once

#include "platform/system.h"

#include <functional>
#include <string>
#include <vector>

namespace zor {

struct App;

// Style and colours, then every size multiplied by `scale`.
void applyStyle(float scale);

// A face of the interface: its regular and bold TrueType data, each empty when the system
// lacks it. Read only when needed.
struct FontFace {
    std::function<std::string()> regular;
    std::function<std::string()> bold;
};

// A face read from the files.
FontFace fontFromFiles(const platform::FontFiles& files);

// The interface's faces with Cyrillic letters, best first: the system's own, then any the
// backend knows as a stand-in.
std::vector<FontFace> fontFaces();

// fontBody (17 px), fontTitle (30 px) and fontBold (21 px), each times `scale`, from the first
// face whose data loads. Without any regular face the built-in font (Latin only) is used,
// without any bold one fontBody.
void loadFonts(App& app, float scale, const std::vector<FontFace>& faces = fontFaces());

}  // namespace zor
