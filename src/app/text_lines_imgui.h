// The red error and green notice lines the screens show under their controls.
#pragma once

#include <imgui.h>

#include <string>

namespace zor {

inline const ImVec4 kErrorColour(1.0f, 0.55f, 0.5f, 1.0f);
inline const ImVec4 kNoticeColour(0.6f, 0.95f, 0.6f, 1.0f);

inline void wrappedColoured(const ImVec4& colour, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace zor
