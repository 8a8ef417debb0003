// Frames without a window: a GUI context with the launcher's style and fonts, simulated
// mouse and keyboard, and a reader that turns the frame's glyphs back into text.
#pragma once

#include "app/app.h"

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

class Headless {
public:
    explicit Headless(App& app);
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Runs one frame and returns the text it showed, in drawing order.
    const std::string& run();
    // A few frames, so windows that size themselves catch up with a change of content.
    const std::string& settle() {
        run();
        run();
        return run();
    }
    // Runs frames until `done` holds (at most about 5 seconds); false if it never did.
    template <typename Pred>
    bool runUntil(Pred done) {
        for (int i = 0; i < 1000; ++i) {
            run();
            if (done()) return true;
            sleepMs(5);
        }
        return false;
    }

    const std::string& text() const { return text_; }
    // True when the last frame showed `text` (blanks ignored).
    bool shows(std::string_view text) const;
    // How often the last frame showed `text`.
    int count(std::string_view text) const;

    // Clicks the first place the last frame showed `text` (over two frames).
    bool click(std::string_view text);
    void type(const char* utf8);
    void pressEnter();

private:
    struct Glyph {
        std::string utf8;
        ImVec2 pos;   // top-left corner of the glyph's quad
        float lineY;  // top of its text line
        float right;  // where the next letter would start
    };
    void decode();
    static void sleepMs(int ms);

    App& app_;
    ImGuiContext* context_ = nullptr;
    std::vector<Glyph> glyphs_;
    std::string text_;
};

}  // namespace zor::test
