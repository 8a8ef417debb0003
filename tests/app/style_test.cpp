/*
 * Checks how the launcher's fonts load into an ImGui atlas: faces are tried in order, a face whose
 * files are missing or empty is skipped, and with no usable face the built-in font serves every
 * role.
 */
#include "app/style.h"

#include "app/app.h"
#include "support/temp_dir.h"

#include <imgui.h>

#include <gtest/gtest.h>

namespace zor {
namespace {

constexpr ImWchar kZhe = 0x0416;  // Ж

class Fonts : public ::testing::Test {
protected:
    // Each test gets its own context, so loadFonts fills a fresh atlas and no font from one test
    // reaches another.
    Fonts() : context_(ImGui::CreateContext()) {}
    ~Fonts() override { ImGui::DestroyContext(context_); }

    void load(const std::vector<FontFace>& faces) {
        loadFonts(app_, 1.0f, faces);
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    }
    // The no-fallback lookup matters: the ordinary lookup would return a fallback glyph and make
    // every font seem to have Ж.
    static bool hasCyrillic(const ImFont* font) {
        return font->FindGlyphNoFallback(kZhe) != nullptr;
    }

    test::TempDir dir_;
    ImGuiContext* context_;
    App app_;
};

// Whatever the system lacks, the launcher's own choice of faces has Russian letters.
TEST_F(Fonts, TheSystemsFacesDrawRussianLetters) {
    load(fontFaces());
    EXPECT_TRUE(hasCyrillic(app_.fontBody));
    EXPECT_TRUE(hasCyrillic(app_.fontTitle));
    EXPECT_TRUE(hasCyrillic(app_.fontBold));
    EXPECT_NE(app_.fontTitle, app_.fontBody) << "no bold face";
}

TEST_F(Fonts, MissingOrEmptyFacesFallThroughToTheNext) {
    test::writeFile(dir_ / "empty.ttf", "");
    std::vector<FontFace> faces = {fontFromFiles({dir_ / "none.ttf", dir_ / "none-bold.ttf"}),
                                   fontFromFiles({dir_ / "empty.ttf", dir_ / "empty.ttf"}),
                                   FontFace{}};
    for (const FontFace& face : fontFaces()) faces.push_back(face);
    load(faces);
    EXPECT_TRUE(hasCyrillic(app_.fontBody));
    EXPECT_TRUE(hasCyrillic(app_.fontBold));
    // At scale 1.0 the title font is 30 and the bold font 21, whichever face came through after
    // the three skipped ones.
    EXPECT_EQ(app_.fontTitle->FontSize, 30);
    EXPECT_EQ(app_.fontBold->FontSize, 21);
}

TEST_F(Fonts, WithoutAnyFaceTheBuiltInFontServesEverything) {
    load({fontFromFiles({dir_ / "none.ttf", dir_ / "none-bold.ttf"})});
    EXPECT_EQ(app_.fontTitle, app_.fontBody);
    EXPECT_EQ(app_.fontBold, app_.fontBody);
    // The built-in font has no Cyrillic glyphs, which is why the other tests check for Ж to tell a
    // real face from it.
    EXPECT_FALSE(hasCyrillic(app_.fontBody));
}

}  // namespace
}  // namespace zor
