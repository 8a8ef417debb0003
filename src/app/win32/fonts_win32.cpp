#include "app/style.h"

#include <windows.h>

namespace zor {
namespace {

// The TrueType data of the font the system picks for `family` with Cyrillic letters; GDI
// finds fonts that are no file of the fonts folder too (Wine keeps its own elsewhere).
std::string systemFontData(const wchar_t* family, bool bold) {
    std::string bytes;
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-32, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             RUSSIAN_CHARSET, OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH, family);
    if (dc && font) {
        HGDIOBJ previous = SelectObject(dc, font);
        const DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
        if (size != GDI_ERROR && size > 0) {
            bytes.resize(size);
            if (GetFontData(dc, 0, 0, bytes.data(), size) != size) bytes.clear();
        }
        SelectObject(dc, previous);
    }
    if (font) DeleteObject(font);
    if (dc) DeleteDC(dc);
    return bytes;
}

}  // namespace

// Segoe UI is missing on some systems (Wine has none); Tahoma has Cyrillic letters too and
// keeps Russian texts readable where the built-in font would draw question marks.
std::vector<FontFace> fontFaces() {
    return {fontFromFiles(platform::fontFiles()),
            {[] { return systemFontData(L"Tahoma", false); },
             [] { return systemFontData(L"Tahoma", true); }}};
}

}  // namespace zor
