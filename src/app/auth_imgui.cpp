// The sign-in and registration form, and the two widgets other screens reuse: the accent
// button and the password field with its show/hide eye.
#include "app/imgui_compat.h"
#include "app/screens.h"
#include "app/text_lines_imgui.h"

#include "platform/secret.h"
#include "storage/config.h"

#include <cfloat>
#include <cstring>
#include <string>
#include <utility>

namespace zor {
namespace {

// Copies a fixed char buffer into a string and stops at the first NUL or at `capacity`, whichever
// comes first. A buffer filled to its last byte with no terminator therefore still gives at most
// `capacity` bytes, e.g. 32 for loginText.
std::string bufferText(const char* buffer, std::size_t capacity) {
    return std::string(buffer, strnlen(buffer, capacity));
}

// A full-width field: the -FLT_MIN width stretches it to the right edge of the content region.
// CharsNoBlank makes ImGui refuse blank characters as they are typed, so logins and e-mails
// entered here never hold spaces.
void textInput(const char* id, const char* hint, char* buffer, std::size_t capacity) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint(id, hint, buffer, capacity, ImGuiInputTextFlags_CharsNoBlank);
}

// Both tabs share loginText and passwordText, so typed text carries over between them. Coming from
// the other tab resets authTab and clears the old error, but authNotice is kept.
void drawSignInTab(App& app, float s, bool busy) {
    if (app.authTab != 0) {
        app.authTab = 0;
        app.authError.clear();
    }
    textInput("##login", "логин", app.loginText, sizeof app.loginText);
    // Read before the field is drawn, because SetKeyboardFocusHere acts on the next item, the
    // password field. The flag is set when a stored sign-in has expired, and it stays set until
    // the field is really visible.
    const bool wantFocus = app.focusPassword;
    if (wantFocus) ImGui::SetKeyboardFocusHere();
    const bool enter = passwordField("##pass", "пароль", app.passwordText, sizeof app.passwordText,
                                     app.showPassword, ImGuiInputTextFlags_EnterReturnsTrue, s);
    // The panel sizes itself a frame late; a field still cut off cannot take the focus yet.
    if (wantFocus && ImGui::IsItemVisible()) app.focusPassword = false;
    // Wrapped: with the wider Linux face the line is longer than the panel.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("вход сохранится на месяц с последнего захода");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 4 * s));
    const bool pressed = accentButton(busy ? "ВХОДИМ..." : "ВОЙТИ", -FLT_MIN, 40 * s, !busy);
    // Enter in the password field (EnterReturnsTrue) counts as a press. The busy check keeps a
    // second sign-in from starting while authTask is still running, and signInTask takes copies of
    // both strings at this point.
    if ((pressed || enter) && !busy) {
        app.authError.clear();
        app.authNotice.clear();
        app.authTask.start(signInTask(app, bufferText(app.loginText, sizeof app.loginText),
                                      bufferText(app.passwordText, sizeof app.passwordText)));
    }
}

// The same tab-switch reset as the sign-in tab, with authTab set to 1.
void drawRegistrationTab(App& app, float s, bool busy) {
    if (app.authTab != 1) {
        app.authTab = 1;
        app.authError.clear();
    }
    textInput("##rlogin", "логин (4-16: латиница, цифры, _)", app.loginText, sizeof app.loginText);
    textInput("##remail", "e-mail (необязательно)", app.emailText, sizeof app.emailText);
    // Both password fields share app.showPassword, so one eye shows or hides both. They get no
    // extra flags, so Enter does not submit the registration.
    passwordField("##rpass", "пароль (от 8 символов)", app.passwordText, sizeof app.passwordText,
                  app.showPassword, 0, s);
    passwordField("##rpass2", "повторите пароль", app.password2Text, sizeof app.password2Text,
                  app.showPassword, 0, s);
    ImGui::Dummy(ImVec2(0, 4 * s));
    const bool pressed =
        accentButton(busy ? "СОЗДАЁМ..." : "СОЗДАТЬ АККАУНТ", -FLT_MIN, 40 * s, !busy);
    // Nothing is checked until the button is pressed while the slot is free.
    if (!pressed || busy) return;
    app.authError.clear();
    app.authNotice.clear();
    const std::string password = bufferText(app.passwordText, sizeof app.passwordText);
    // Only the two passwords are compared here. On a mismatch the error is set and no task starts;
    // the login and e-mail rules shown in the hints are not checked in this file.
    if (password != bufferText(app.password2Text, sizeof app.password2Text)) {
        app.authError = "пароли не совпадают";
        return;
    }
    app.authTask.start(registrationTask(app, bufferText(app.loginText, sizeof app.loginText),
                                        password, bufferText(app.emailText, sizeof app.emailText)));
}

// poll is false until a reply is ready. On failure only the message is shown, and the typed
// passwords stay. On success both password buffers are wiped, the login is stored as the last
// login and the account box replaces the form. loginText is left as it is.
void consumeAuthReply(App& app) {
    TaskReply polled;
    if (!app.authTask.poll(polled)) return;
    if (!polled.reply.ok) {
        app.authError = polled.reply.message;
        return;
    }
    if (polled.profile) app.user = std::move(*polled.profile);
    platform::wipeMemory(app.passwordText, sizeof app.passwordText);
    platform::wipeMemory(app.password2Text, sizeof app.password2Text);
    saveLastLogin(app.user.login);
    app.lastLogin = app.user.login;
    app.authNotice.clear();
    app.screen = ScreenSignedIn;
}

}  // namespace

// Drawn each frame while the screen is ScreenForm. The reply is read after the tabs are drawn, so
// a screen change it makes shows from the next frame.
void drawAuth(App& app, float scale) {
    const float s = scale;
    ImGui::PushFont(app.fontTitle);
    ImGui::TextUnformatted("Zorvane KL");
    ImGui::PopFont();
    ImGui::TextDisabled("вход в аккаунт игры");
    ImGui::Dummy(ImVec2(0, 6 * s));

    // Read once, so both tabs and their captions agree within the frame.
    const bool busy = app.authTask.isBusy();
    if (ImGui::BeginTabBar("auth")) {
        // A pending password focus belongs to the sign-in tab: show it.
        const ImGuiTabItemFlags signInFlags =
            app.focusPassword ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None;
        if (ImGui::BeginTabItem("Вход", nullptr, signInFlags)) {
            drawSignInTab(app, s, busy);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Регистрация")) {
            drawRegistrationTab(app, s, busy);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }

    if (!app.authError.empty()) wrappedColoured(kErrorColour, app.authError);
    if (!app.authNotice.empty()) wrappedColoured(kNoticeColour, app.authNotice);
    consumeAuthReply(app);
}

// When disabled, hovered and held take the normal colour and BeginDisabled blocks the click, so
// the button gives no feedback and returns false. Exactly three colours are pushed and popped.
bool accentButton(const char* label, float width, float height, bool enabled) {
    const ImVec4 normal =
        enabled ? ImVec4(0.93f, 0.45f, 0.08f, 1.0f) : ImVec4(0.30f, 0.22f, 0.16f, 1.0f);
    const ImVec4 hovered = enabled ? ImVec4(1.0f, 0.58f, 0.18f, 1.0f) : normal;
    const ImVec4 held = enabled ? ImVec4(0.80f, 0.33f, 0.04f, 1.0f) : normal;
    ImGui::PushStyleColor(ImGuiCol_Button, normal);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, held);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(width, height));
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopStyleColor(3);
    return pressed;
}

// Returns InputTextWithHint's result, which is true on Enter when extraFlags holds
// EnterReturnsTrue. The eye is drawn over the field's right end and toggles showFlag, which takes
// effect from the next frame.
bool passwordField(const char* id, const char* hint, char* buffer, std::size_t capacity,
                   bool& showFlag, int extraFlags, float scale) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    const ImGuiInputTextFlags flags = (showFlag ? 0 : ImGuiInputTextFlags_Password) | extraFlags;
    const bool result = ImGui::InputTextWithHint(id, hint, buffer, capacity, flags);

    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float h = max.y - min.y;
    // The eye's zone is a box 1.2 field-heights wide at the right end, e.g. 36 px when h is 30.
    const ImVec2 zoneMin(max.x - 1.2f * h, min.y);
    bool highlighted = false;
    // AllowWhenBlockedByActiveItem lets the eye react while the field itself holds the keyboard.
    // With repeat off, a held button toggles the flag only once.
    if (ImGui::IsMouseHoveringRect(zoneMin, max) &&
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        highlighted = true;
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", showFlag ? "скрыть пароль" : "показать пароль");
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) showFlag = !showFlag;
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c((zoneMin.x + max.x) / 2, (zoneMin.y + max.y) / 2);
    const ImU32 colour = highlighted ? IM_COL32(255, 150, 50, 255) : IM_COL32(170, 155, 140, 255);
    // The outline runs from the left corner to the right corner and back through two quadratic
    // curves. With a control point 0.36h from the centre, each curve's midpoint sits 0.18h away,
    // so the eye is 0.6h wide and 0.36h tall.
    dl->PathLineTo(ImVec2(c.x - 0.3f * h, c.y));
    dl->PathBezierQuadraticCurveTo(ImVec2(c.x, c.y - 0.36f * h), ImVec2(c.x + 0.3f * h, c.y));
    dl->PathBezierQuadraticCurveTo(ImVec2(c.x, c.y + 0.36f * h), ImVec2(c.x - 0.3f * h, c.y));
    dl->PathStroke(colour, ImDrawFlags_Closed, 1.4f * scale);
    dl->AddCircleFilled(c, 0.09f * h, colour);
    // The slash is drawn while the password is hidden, from lower left to upper right.
    if (!showFlag)
        dl->AddLine(ImVec2(c.x - 0.255f * h, c.y + 0.216f * h),
                    ImVec2(c.x + 0.255f * h, c.y - 0.216f * h), colour, 1.6f * scale);
    return result;
}

}  // namespace zor
