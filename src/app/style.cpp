/*
 * Sets the launcher's GUI style and colours and loads its three fonts. fontFromFiles wraps font
 * files in readers that run only when called; loadFonts calls them, keeps the first non-empty
 * regular and bold data, and adds each size to the GUI font atlas with Cyrillic glyphs, falling
 * back to the built-in font or the body font. Both need the GUI context to exist.
 */
#include "app/style.h"

#include "app/app.h"
#include "app/imgui_compat.h"
#include "storage/whole_file.h"

#include <cstring>
#include <string>

namespace zor {
namespace {

// Empty data gives null, so the caller picks a fallback font.
ImFont* addFont(const std::string& bytes, float pixels) {
    if (bytes.empty()) return nullptr;
    // The atlas owns and frees the copy.
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    ImGuiIO& io = ImGui::GetIO();
    // The Cyrillic range also covers basic Latin, so Latin text still renders.
    return io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), pixels, nullptr,
                                          io.Fonts->GetGlyphRangesCyrillic());
}

// The path is captured by value; an unreadable file yields empty data, the same as a missing one.
std::function<std::string()> fileReader(const std::filesystem::path& file) {
    return [file] {
        std::string bytes;
        return readWholeFile(file, bytes) ? bytes : std::string();
    };
}

}  // namespace

void applyStyle(float scale) {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 8;
    style.WindowBorderSize = 0;
    style.WindowPadding = ImVec2(22, 20);
    style.ChildRounding = 6;
    style.FrameRounding = 4;
    style.FrameBorderSize = 1;
    style.FramePadding = ImVec2(10, 7);
    style.ItemSpacing = ImVec2(10, 9);
    style.GrabRounding = 4;
    style.TabRounding = 4;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = ImVec4(0.95f, 0.91f, 0.87f, 1.0f);
    c[ImGuiCol_TextDisabled] = ImVec4(0.62f, 0.56f, 0.50f, 1.0f);
    c[ImGuiCol_WindowBg] = ImVec4(0.06f, 0.04f, 0.03f, 0.88f);
    c[ImGuiCol_ChildBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.35f);
    c[ImGuiCol_Border] = ImVec4(1.0f, 0.55f, 0.16f, 0.35f);
    c[ImGuiCol_FrameBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.65f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.18f, 0.10f, 0.05f, 0.80f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.25f, 0.13f, 0.05f, 0.90f);
    c[ImGuiCol_CheckMark] = ImVec4(1.0f, 0.54f, 0.12f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.14f, 0.09f, 0.06f, 0.95f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.32f, 0.17f, 0.06f, 1.0f);
    c[ImGuiCol_ButtonActive] = ImVec4(0.85f, 0.34f, 0.05f, 1.0f);
    c[ImGuiCol_TabHovered] = ImVec4(1.0f, 0.66f, 0.28f, 1.0f);
    c[ImGuiCol_Tab] = ImVec4(0.12f, 0.08f, 0.05f, 0.90f);
    c[gui::ColTabSelected] = ImVec4(0.85f, 0.34f, 0.05f, 1.0f);
    c[ImGuiCol_PlotHistogram] = ImVec4(1.0f, 0.54f, 0.12f, 1.0f);
    c[ImGuiCol_TextSelectedBg] = ImVec4(1.0f, 0.55f, 0.15f, 0.35f);

    // Scales sizes, paddings and roundings but not colours, so it must follow the values set
    // above; e.g. at 1.5 FramePadding becomes 15 x 10.5.
    style.ScaleAllSizes(scale);
}

FontFace fontFromFiles(const platform::FontFiles& files) {
    return {fileReader(files.regular), fileReader(files.bold)};
}

void loadFonts(App& app, float scale, const std::vector<FontFace>& faces) {
    // The data of the first face that has this weight, read once for all its sizes.
    const auto firstData = [&faces](std::function<std::string()> FontFace::*weight) {
        for (const FontFace& face : faces)
            if (const auto& source = face.*weight)
                if (std::string bytes = source(); !bytes.empty()) return bytes;
        return std::string();
    };
    // Each weight is read once; the bold data then serves both the 30 px and 21 px sizes.
    const std::string regular = firstData(&FontFace::regular);
    const std::string bold = firstData(&FontFace::bold);
    ImGuiIO& io = ImGui::GetIO();
    app.fontBody = addFont(regular, 17 * scale);
    // Without any regular data the built-in font is used, which has no Cyrillic letters.
    if (!app.fontBody) app.fontBody = io.Fonts->AddFontDefault();
    app.fontTitle = addFont(bold, 30 * scale);
    // Example: with no bold data the title and bold fonts are fontBody itself, at 17 px times
    // scale, not 30 or 21.
    if (!app.fontTitle) app.fontTitle = app.fontBody;
    app.fontBold = addFont(bold, 21 * scale);
    if (!app.fontBold) app.fontBold = app.fontBody;
}

}  // namespace zor
