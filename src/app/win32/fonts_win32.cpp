#include "app/style.h"

#include <windows.h>

namespace zor {

// Segoe UI is missing on some systems (Wine has none); Tahoma has Cyrillic letters too and
// keeps Russian texts readable where the built-in font would draw question marks.
std::vector<platform::FontFiles> fontFaces() {
    std::vector<platform::FontFiles> faces = {platform::fontFiles()};
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        const std::filesystem::path fonts = std::filesystem::path(windows) / L"Fonts";
        faces.push_back({fonts / L"tahoma.ttf", fonts / L"tahomabd.ttf"});
    }
    return faces;
}

}  // namespace zor
