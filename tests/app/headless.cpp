/*
 * Runs the app's frame function in an ImGui context of its own, at 1000 × 640 with no renderer.
 * After each frame it reads back the drawn text by matching the vertices' atlas coordinates
 * against the font glyphs. shows, count and click search that text with blanks and line breaks
 * ignored. click, type and pressEnter feed the ImGui input, which takes effect in the next run.
 * The App must outlive the Headless, which keeps a reference and loads its fonts on construction.
 */
#include "headless.h"

#include "app/screens.h"
#include "app/style.h"

#include <chrono>
#include <map>
#include <thread>
#include <utility>

namespace zor::test {
namespace {

// Any distinct indices below 512 serve as the keys' codes.
constexpr int kKeyBase = 256;
// ImGui's key map sends each key to kKeyBase plus its index, so KeysDown at this index is the
// Enter key.
constexpr int kEnterKey = kKeyBase + ImGuiKey_Enter;

// Encodes code points below 0x10000 in one to three UTF-8 bytes. For example, U+0414 gives
// 0xC0|0x10 = 0xD0 and 0x80|0x14 = 0x94.
std::string utf8Of(unsigned codepoint) {
    std::string out;
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xC0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

// Dropping spaces and newlines makes matches independent of the breaks and gaps that decode infers
// from positions.
std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

}  // namespace

Headless::Headless(App& app) : app_(app) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file name, no window layout is read or written between tests.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000, 640);
    io.DeltaTime = 1.0f / 60;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = kKeyBase + key;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    applyStyle(1.0f);
    loadFonts(app_, 1.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Building the atlas now gives the glyphs their UV corners, which ImGui needs before the first
    // NewFrame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

Headless::~Headless() { ImGui::DestroyContext(context_); }

void Headless::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const std::string& Headless::run() {
    ImGui::NewFrame();
    frame(app_, 1.0f);
    ImGui::Render();
    ImGuiIO& io = ImGui::GetIO();
    // Enter is released after one frame, so pressEnter acts as a single key press.
    io.KeysDown[kEnterKey] = false;
    decode();
    return text_;
}

// Text quads carry a glyph's four atlas corners in drawing order; everything else uses the
// atlas's white pixel. Matching the corners gives the characters back.
void Headless::decode() {
    // Glyphs are grouped by their top-left atlas corner; one corner can belong to several glyphs.
    std::map<std::pair<float, float>, std::vector<const ImFontGlyph*>> byCorner;
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible) byCorner[{g.U0, g.V0}].push_back(&g);

    glyphs_.clear();
    text_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        // A glyph needs four vertices, so the scan stops three before the end.
        for (int i = 0; i + 3 < v.Size; ++i) {
            auto it = byCorner.find({v[i].uv.x, v[i].uv.y});
            if (it == byCorner.end()) continue;
            const ImFontGlyph* match = nullptr;
            // A glyph matches only if the next vertices hold its other corners in the order
            // (U1,V0), (U1,V1), (U0,V1).
            for (const ImFontGlyph* g : it->second)
                if (v[i + 1].uv.x == g->U1 && v[i + 1].uv.y == g->V0 && v[i + 2].uv.x == g->U1 &&
                    v[i + 2].uv.y == g->V1 && v[i + 3].uv.x == g->U0 && v[i + 3].uv.y == g->V1)
                    match = g;
            if (!match) continue;
            const ImVec2 pos = v[i].pos;
            // Subtracting the glyph's offsets gives the line top and the pen position, which are
            // the same for every glyph on one line.
            const float lineY = pos.y - match->Y0;
            const float left = pos.x - match->X0;
            if (!glyphs_.empty()) {
                const Glyph& last = glyphs_.back();
                // A shift of more than 4 px in the line, or a step back to the left, starts a new
                // line. A gap of more than 2 px after the last glyph's advance becomes one space.
                if (lineY > last.lineY + 4 || lineY < last.lineY - 4 || left < last.right - 1)
                    text_ += '\n';
                else if (left > last.right + 2)
                    text_ += ' ';
            }
            glyphs_.push_back({utf8Of(match->Codepoint), pos, lineY, left + match->AdvanceX});
            text_ += glyphs_.back().utf8;
            // Skips the other three vertices of the matched quad.
            i += 3;
        }
    }
}

bool Headless::shows(std::string_view text) const { return count(text) > 0; }

int Headless::count(std::string_view text) const {
    const std::string hay = withoutBlanks(text_);
    const std::string needle = withoutBlanks(text);
    int n = 0;
    // The search restarts one byte after each hit, so overlapping matches are counted too.
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

bool Headless::click(std::string_view text) {
    const std::string needle = withoutBlanks(text);
    std::string joined;
    // resize gives each new byte of joined the index of the glyph it came from. This maps a found
    // byte back to a screen position.
    std::vector<std::size_t> owner;  // byte of `joined` -> glyph index
    for (std::size_t g = 0; g < glyphs_.size(); ++g) {
        if (glyphs_[g].utf8 == " ") continue;
        joined += glyphs_[g].utf8;
        owner.resize(joined.size(), g);
    }
    const std::size_t at = joined.find(needle);
    if (at == std::string::npos) return false;
    const ImVec2 pos = glyphs_[owner[at]].pos;
    ImGuiIO& io = ImGui::GetIO();
    // A point a few pixels into the first matched glyph lies inside the widget that drew it.
    io.MousePos = ImVec2(pos.x + 3, pos.y + 6);
    run();  // hover
    io.MouseDown[0] = true;
    run();
    io.MouseDown[0] = false;
    run();
    return true;
}

// The characters are queued and reach the focused field in the next run.
void Headless::type(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

void Headless::pressEnter() { ImGui::GetIO().KeysDown[kEnterKey] = true; }

}  // namespace zor::test
