// The bottom bar (server status, game folder, patcher progress, settings tool and the
// primary button) and the account box of the left panel.
#include "app/imgui_compat.h"
#include "app/screens.h"
#include "app/text_lines_imgui.h"

#include "platform/clock.h"
#include "storage/config.h"
#include "storage/text.h"

#include <cfloat>
#include <filesystem>
#include <string>
#include <system_error>

namespace zor {
namespace {

// Clears the speed state, so the speed of a new download is not mixed with an older run, along
// with the old messages.
void prepareInstall(App& app) {
    app.speed.clear();
    app.mainError.clear();
    app.mainNotice.clear();
}

// The three atomics are loaded one by one, so a frame can see values from two different polls. A
// dot in the tone's colour is drawn at the cursor, and the Dummy keeps 14*s of width so the text
// follows it.
void drawServerStatus(App& app, float s) {
    const bool known = app.statusKnown.load();
    const bool online = app.serverOnline.load();
    const ServerStatusLine line = serverStatusLine(known, online, app.playersOnline.load());
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lineH = ImGui::GetTextLineHeight();
    const ImU32 colour = line.tone == StatusTone::Unknown  ? IM_COL32(150, 150, 150, 255)
                         : line.tone == StatusTone::Online ? IM_COL32(80, 220, 110, 255)
                                                           : IM_COL32(235, 80, 70, 255);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 6 * s, p.y + lineH / 2 + 1), 5 * s,
                                                colour);
    ImGui::Dummy(ImVec2(14 * s, lineH));
    ImGui::SameLine();
    switch (line.tone) {
    case StatusTone::Unknown: ImGui::TextDisabled("%s", line.text.c_str()); break;
    case StatusTone::Online: ImGui::TextUnformatted(line.text.c_str()); break;
    case StatusTone::Offline:
        ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.55f, 1.0f), "%s", line.text.c_str());
        break;
    }
}

void drawGameFolder(App& app, float s, float width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine(0.36f * width);
    ImGui::TextDisabled("папка игры:");
    ImGui::SameLine();
    const std::string full = pathToUtf8(app.gameDir);
    // The space left before the folder buttons, whose 250*s is their 100 and 150 widths. With
    // width 1000, s 1, ItemSpacing.x 8, WindowPadding.x 22 and the cursor at 460, this is
    // 1000−250−16−460+22−4 = 292 pixels.
    const float available = (width - 250 * s - 2 * style.ItemSpacing.x - ImGui::GetCursorPosX()) +
                            style.WindowPadding.x - 4 * s;
    // The fit test measures with the current font, so the cut depends on the face in use. The
    // tooltip shows the full path only when it was shortened.
    const std::string shown = shortenFolder(full, [&](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= available;
    });
    ImGui::TextUnformatted(shown.c_str());
    if (shown != full && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", full.c_str());
}

// Both buttons are disabled while a patcher run is active. The picker is modal, so this frame
// waits on it. A non-empty choice is stored and saved, and then starts an ordinary check; "check
// files" asks for the full checksum pass.
void drawFolderButtons(App& app, float s, float width, bool active) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine(width - 250 * s - style.ItemSpacing.x + style.WindowPadding.x);
    ImGui::BeginDisabled(active);
    if (ImGui::Button("Изменить...", ImVec2(100 * s, 0)) && app.window.pickFolder) {
        const std::filesystem::path chosen = app.window.pickFolder(app.gameDir);
        if (!chosen.empty()) {
            app.gameDir = chosen;
            saveGameFolder(chosen);
            startPatcherRun(app, false, false);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Проверить файлы", ImVec2(150 * s, 0))) startPatcherRun(app, false, true);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("пересчитать контрольные суммы всех файлов и докачать испорченные");
    ImGui::EndDisabled();
}

// Speed is only worked out while downloading. The column keeps the right 304*s for the settings
// button and the primary button, which start 292*s and 230*s from the right edge.
void drawProgressColumn(App& app, const PatcherView& view, float s, float width) {
    std::string speedText;
    if (view.phase == RunPhase::Downloading)
        speedText = formatSpeed(app.speed, view.bytesDownloaded, view.bytesToDownload);
    const PhaseDisplay shown = phaseDisplay(view, platform::steadySeconds(), speedText);

    const float columnWidth = width - 304 * s;
    ImGui::BeginGroup();
    ImGui::TextUnformatted(shown.status.c_str());
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, shown.failed ? ImVec4(0.8f, 0.25f, 0.2f, 1.0f)
                                                               : ImVec4(1.0f, 0.54f, 0.12f, 1.0f));
    ImGui::ProgressBar(shown.fraction, ImVec2(columnWidth, 10 * s), "");
    ImGui::PopStyleColor();
    ImGui::TextDisabled("%s", shown.detail.c_str());
    ImGui::EndGroup();
}

// A handle line runs from the lower-left tail toward the head, with a round cap at the tail. The
// head is an open arc from 0.1146 to 4.5978 radians, so 1.8 radians of its circle stay open.
void drawWrench(ImDrawList* dl, ImVec2 c, float s, ImU32 colour) {
    const float k = 11 * s;
    const ImVec2 end(c.x - 0.95f * k, c.y + 0.95f * k);
    const ImVec2 head(c.x + 0.38f * k, c.y - 0.38f * k);
    dl->AddLine(end, ImVec2(head.x - 0.35f * k, head.y + 0.35f * k), colour, 4.2f * s);
    dl->AddCircleFilled(end, 2.1f * s, colour);
    dl->PathArcTo(head, 0.52f * k, 0.1146f, 4.5978f, 20);
    dl->PathStroke(colour, 0, 3.4f * s);
}

// Enabled only when no run is active and the tool file exists. With the error_code form of exists,
// an error counts as a missing file rather than throwing. Without a startTool callable, the code
// is -1 and so is reported as a failure.
void drawSettingsTool(App& app, float s, float width, bool active) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine(width - 292 * s + style.WindowPadding.x);
    const std::filesystem::path tool = app.gameDir / "VERuriza.exe";
    std::error_code ec;
    const bool available = !active && std::filesystem::exists(tool, ec);
    ImGui::BeginDisabled(!available);
    if (ImGui::Button("##klconfig", ImVec2(54 * s, 54 * s))) {
        app.mainError.clear();
        app.mainNotice.clear();
        const int code = app.window.startTool ? app.window.startTool(tool, app.gameDir) : -1;
        if (code != 0) app.mainError = "не удалось запустить настройки игры (VERuriza.exe)";
    }
    ImGui::EndDisabled();
    // AllowWhenDisabled lets the tooltip explain why the button is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", available ? "настройки графики и управления (VERuriza)"
                                          : "настройки будут доступны после установки игры");
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    drawWrench(ImGui::GetWindowDrawList(), ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), s,
               available ? IM_COL32(235, 225, 215, 255) : IM_COL32(120, 105, 95, 255));
}

// primaryButton picks the caption, the enabled state and the action from the snapshot, the
// sign-in, the server status and whether a play call is running. Cancel only raises the patcher's
// flag. An install records whether to play once it ends.
void drawPrimaryButton(App& app, const PatcherView& view, float s, float width) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine(width - 230 * s + style.WindowPadding.x);
    const bool signedIn = app.screen == ScreenSignedIn;
    const PrimaryButton button =
        primaryButton(view, signedIn, app.serverOnline.load(), app.playTask.isBusy());
    ImGui::PushFont(app.fontBold);
    const bool pressed = accentButton(button.caption, 230 * s, 54 * s, button.enabled);
    ImGui::PopFont();
    if (!pressed) return;
    switch (button.action) {
    case PrimaryAction::Cancel: app.patcher.cancelRequested.store(true); break;
    case PrimaryAction::Retry: startPatcherRun(app, false, false); break;
    case PrimaryAction::Install:
    case PrimaryAction::InstallAndPlay:
        prepareInstall(app);
        app.launchAfterUpdate = button.action == PrimaryAction::InstallAndPlay;
        startPatcherRun(app, true, false);
        break;
    case PrimaryAction::None: break;
    }
}

// Checked each frame while the flag is set. The flag is cleared before playGameTask starts, so one
// finished run starts at most one play call. While waiting, the line shows only during an active
// run.
void followLaunchAfterUpdate(App& app, const PatcherView& view) {
    if (!app.launchAfterUpdate) return;
    switch (launchAfterUpdateStep(view, app.screen == ScreenSignedIn, app.playTask.isBusy())) {
    case LaunchStep::StartPlay:
        app.launchAfterUpdate = false;
        app.playTask.start(playGameTask(app));
        break;
    case LaunchStep::Drop: app.launchAfterUpdate = false; break;
    case LaunchStep::Wait:
        if (runActive(view.phase)) ImGui::TextDisabled("%s", launchWaitLine(view.phase));
        break;
    }
}

// On success the window is minimised and shows a notice. On failure the message goes to the bottom
// bar; a 401 also goes back to the form.
void consumePlayReply(App& app) {
    TaskReply polled;
    if (!app.playTask.poll(polled)) return;
    const ApiReply& reply = polled.reply;
    if (reply.ok) {
        app.mainNotice = "игра запускается...";
        if (app.window.minimise) app.window.minimise();
        return;
    }
    app.mainError = reply.message;
    if (reply.status == 401) {
        // The session has ended: back to the form, with the same message there.
        app.screen = ScreenForm;
        app.authError = reply.message;
    }
}

}  // namespace

void drawBottom(App& app, float scale, float width) {
    const float s = scale;
    // One snapshot per frame: every widget below decides from the same patcher state.
    const PatcherView view = app.readPatcher(app.patcher);
    const bool active = runActive(view.phase);

    drawServerStatus(app, s);
    drawGameFolder(app, s, width);
    drawFolderButtons(app, s, width, active);
    ImGui::Dummy(ImVec2(0, 6 * s));
    drawProgressColumn(app, view, s, width);
    drawSettingsTool(app, s, width, active);
    drawPrimaryButton(app, view, s, width);
    followLaunchAfterUpdate(app, view);
    consumePlayReply(app);

    // Shown when not signed in and a finished run found nothing to do.
    if (app.screen != ScreenSignedIn && view.phase == RunPhase::Done && view.itemsTotal == 0)
        ImGui::TextDisabled("войдите, чтобы играть");
    if (!app.mainError.empty()) wrappedColoured(kErrorColour, app.mainError);
    if (!app.mainNotice.empty()) wrappedColoured(kNoticeColour, app.mainNotice);
}

void drawAccount(App& app, float scale) {
    const float s = scale;
    ImGui::PushFont(app.fontTitle);
    ImGui::TextUnformatted("Zorvane KL");
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 4 * s));
    ImGui::TextDisabled("аккаунт");

    // The nickname is preferred. Without one, the login is shown in bold, with a hint in place of
    // the "login:" line.
    const bool noNickname = app.user.nickname.empty();
    ImGui::PushFont(app.fontBold);
    ImGui::TextUnformatted(noNickname ? app.user.login.c_str() : app.user.nickname.c_str());
    ImGui::PopFont();
    if (noNickname)
        ImGui::TextDisabled("ник выберете при первом входе в игру");
    else
        ImGui::TextDisabled("логин: %s", app.user.login.c_str());

    ImGui::Dummy(ImVec2(0, 8 * s));
    if (ImGui::Button("Выйти из аккаунта", ImVec2(-FLT_MIN, 0))) signOut(app);
}

}  // namespace zor
