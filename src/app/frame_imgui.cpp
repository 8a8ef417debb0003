// The frame: background, title bar with the caption buttons, the window border, then
// either the self-update notice or the left panel and the bottom bar.
#include "app/imgui_compat.h"
#include "app/screens.h"

#include "platform/clock.h"
#include "storage/config.h"
#include "storage/size_text.h"

#include <cmath>
#include <string>
#include <utility>

namespace zor {
namespace {

// Panels get a fixed width from SetNextWindowSize with height 0, and AlwaysAutoResize grows them
// to fit their content.
constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings;

constexpr double kStatusPeriodSeconds = 15;

// The picture is drawn only with a texture and positive sizes, through coverUv's UV rectangle for
// the W×H window. The gradient's corners run top-left, top-right, bottom-right, bottom-left, so it
// fades from clear at 55% height to alpha 235 at the bottom.
void drawBackground(App& app, float W, float H) {
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const WindowLink& win = app.window;
    if (win.background != 0 && win.backgroundWidth > 0 && win.backgroundHeight > 0) {
        const CoverUv uv = coverUv(static_cast<float>(win.backgroundWidth),
                                   static_cast<float>(win.backgroundHeight), W, H);
        bg->AddImage(gui::textureId(win.background), ImVec2(0, 0), ImVec2(W, H),
                     ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), IM_COL32_WHITE);
    }
    const ImU32 clear = IM_COL32(0, 0, 0, 0);
    const ImU32 shade = IM_COL32(0, 0, 0, 235);
    bg->AddRectFilledMultiColor(ImVec2(0, 0.55f * H), ImVec2(W, H), clear, clear, shade, shade);
}

// A poll starts when it is due, the slot is free and a client exists. nextStatusPoll starts at 0,
// so the first frame polls at once, and later ones poll 15 s after the last start.
void scheduleStatus(App& app) {
    const double now = platform::steadySeconds();
    if (now >= app.nextStatusPoll && !app.statusTask.isBusy() && app.client) {
        app.nextStatusPoll = now + kStatusPeriodSeconds;
        app.statusTask.start(serverStatusTask(app));
    }
    TaskReply ignored;
    app.statusTask.poll(ignored);  // the values travel through the atomics
}

// The strip fades from alpha 170 at the top to 40 at its lower edge. The caption buttons are
// full-height invisible buttons drawn from the window's right edge.
void drawTitleBar(App& app, float s, float W, float titleH, float buttonW) {
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    bg->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(W, titleH), IM_COL32(0, 0, 0, 170),
                                IM_COL32(0, 0, 0, 170), IM_COL32(0, 0, 0, 40),
                                IM_COL32(0, 0, 0, 40));

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, titleH));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##title", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);

    ImGui::SetCursorPos(ImVec2(16 * s, (titleH - ImGui::GetTextLineHeight()) / 2));
    ImGui::TextColored(ImVec4(1.0f, 0.62f, 0.25f, 1.0f), "Zorvane");
    ImGui::SameLine(0, 5 * s);
    ImGui::TextUnformatted("KL");
    ImGui::SameLine(0, 10 * s);
    ImGui::TextDisabled("v%s", LAUNCHER_VERSION);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float arm = 5.5f * s;
    const float thickness = 1.4f * s;

    // With W 1000 and s 1, buttonW is 46: minimise covers 908–954, close covers 954–1000, and
    // frame stores 908 as dragLimit.
    ImGui::SetCursorPos(ImVec2(W - 2 * buttonW, 0));
    if (ImGui::InvisibleButton("##min", ImVec2(buttonW, titleH)) && app.window.minimise)
        app.window.minimise();
    {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        if (ImGui::IsItemHovered()) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 28));
        const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
        dl->AddLine(ImVec2(c.x - arm, c.y), ImVec2(c.x + arm, c.y), IM_COL32(235, 225, 215, 255),
                    thickness);
    }

    ImGui::SetCursorPos(ImVec2(W - buttonW, 0));
    if (ImGui::InvisibleButton("##close", ImVec2(buttonW, titleH)) && app.window.close)
        app.window.close();
    {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        if (ImGui::IsItemHovered())
            dl->AddRectFilled(a, b,
                              ImGui::IsItemActive() ? IM_COL32(150, 30, 20, 255)
                                                    : IM_COL32(196, 43, 28, 255));
        const ImVec2 c((a.x + b.x) / 2, (a.y + b.y) / 2);
        const ImU32 glyph = IM_COL32(230, 238, 245, 255);
        dl->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), glyph, thickness);
        dl->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), glyph, thickness);
    }

    ImGui::End();
    ImGui::PopStyleVar();
}

// Centred by the 0.5 pivot. Without a known total, the bar shows the fractional part of the
// clock's seconds, so it sweeps once a second, e.g. 0.3 at 12.3 s.
void drawSelfUpdateNotice(App& app, float s, float W, float H, SelfUpdateState state) {
    ImGui::SetNextWindowPos(ImVec2(W / 2, H / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(440 * s, 0));
    ImGui::Begin("##selfupdate", nullptr, kPanelFlags);

    const std::uint64_t total = app.selfUpdate.total.load();
    const std::uint64_t done = app.selfUpdate.downloaded.load();
    ImGui::PushFont(app.fontBold);
    ImGui::Text("Обновление лоадера до %s", app.selfUpdate.version().c_str());
    ImGui::PopFont();

    float fraction;
    if (total != 0) {
        fraction = static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
    } else {
        const double now = platform::steadySeconds();
        fraction = static_cast<float>(now - std::floor(now));
    }
    ImGui::ProgressBar(fraction, ImVec2(-1, 10 * s), "");

    if (state == SelfUpdateState::Ready) {
        ImGui::TextDisabled("перезапускаем...");
    } else {
        std::string line = formatSize(done);
        if (total != 0) line += " из " + formatSize(total);
        ImGui::TextDisabled("%s", line.c_str());
    }
    ImGui::End();

    // One relaunch per run: if it fails the notice simply stays.
    if (state == SelfUpdateState::Ready && !app.restartStarted) {
        // Set before relaunch is called, so a failed relaunch is not tried again on the next
        // frame. The window closes only when relaunch returns true.
        app.restartStarted = true;
        if (app.relaunch && app.relaunch() && app.window.close) app.window.close();
    }
}

// Three outcomes. Success signs in with the server's profile. Status 0 keeps the signed-in screen
// with the stored last login. Any other status returns to the form with the password focused.
void consumeSessionCheck(App& app) {
    TaskReply polled;
    if (!app.sessionTask.poll(polled)) return;
    const ApiReply& reply = polled.reply;
    if (reply.ok) {
        if (polled.profile) app.user = std::move(*polled.profile);
        saveLastLogin(app.user.login);
        app.lastLogin = app.user.login;
        app.screen = ScreenSignedIn;
    } else if (reply.status == 0) {
        // No answer: stay signed in with the stored session, showing the last account.
        app.user.login = app.lastLogin;
        app.screen = ScreenSignedIn;
    } else {
        app.authNotice = "Прошло больше месяца с последнего входа: введите пароль ещё раз.";
        app.focusPassword = true;
        app.screen = ScreenForm;
    }
}

void drawLeftPanel(App& app, float s, float titleH) {
    ImGui::SetNextWindowPos(ImVec2(28 * s, titleH));
    ImGui::SetNextWindowSize(ImVec2(360 * s, 0));
    ImGui::Begin("##panel", nullptr, kPanelFlags);
    // The session reply is read only while this screen is drawn.
    if (app.screen == ScreenChecking) {
        ImGui::TextUnformatted("проверяем сохранённый вход...");
        consumeSessionCheck(app);
    } else if (app.screen == ScreenForm) {
        drawAuth(app, s);
    } else {
        drawAccount(app, s);
    }
    ImGui::End();
}

void drawBottomBar(App& app, float s, float W, float H) {
    // The (0,1) pivot pins the bar's bottom-left corner to the window's bottom edge. Width is
    // fixed at W, and height may grow up to H/2. drawBottom gets W minus twice the 22*s padding.
    ImGui::SetNextWindowPos(ImVec2(0, H), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowSizeConstraints(ImVec2(W, 0), ImVec2(W, H / 2));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.03f, 0.02f, 0.02f, 0.82f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22 * s, 14 * s));
    ImGui::Begin("##bottom", nullptr, kPanelFlags);
    drawBottom(app, s, W - 44 * s);
    ImGui::PopStyleVar();
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace

void frame(App& app, float scale) {
    const float s = scale;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float W = display.x;
    const float H = display.y;

    // Background, status polls and pending sign-outs run every frame, even while the self-update
    // notice hides the panels.
    drawBackground(app, W, H);
    scheduleStatus(app);
    sendEndedSessions(app);

    const float titleH = 38 * s;
    const float buttonW = 46 * s;
    // Stored each frame before the window's hit test reads them, cut to int: with s 1.25, 47.5
    // becomes 47.
    app.window.titleBarHeight.store(static_cast<int>(titleH));
    app.window.dragLimit.store(static_cast<int>(W - 2 * buttonW));

    drawTitleBar(app, s, W, titleH, buttonW);
    ImGui::GetForegroundDrawList()->AddRect(ImVec2(0, 0), ImVec2(W, H), IM_COL32(255, 140, 40, 90),
                                            0, 0, 1.0f);

    const SelfUpdateState state = app.selfUpdate.state.load();
    // While the launcher downloads or awaits its relaunch, the sign-in panel and the bottom bar
    // are not drawn at all.
    if (state == SelfUpdateState::Downloading || state == SelfUpdateState::Ready) {
        drawSelfUpdateNotice(app, s, W, H, state);
        return;
    }
    drawLeftPanel(app, s, titleH);
    drawBottomBar(app, s, W, H);
}

}  // namespace zor
