// The few names that differ between the GUI library version the screens were drawn for
// (1.91) and the one Debian ships (1.86). Everything else is the same API.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace zor::gui {

#if IMGUI_VERSION_NUM >= 19090
inline constexpr ImGuiCol ColTabSelected = ImGuiCol_TabSelected;
#else
inline constexpr ImGuiCol ColTabSelected = ImGuiCol_TabActive;
#endif

// ImTextureID is a pointer in 1.86 and a 64-bit integer in 1.91.
inline ImTextureID textureId(std::uintptr_t texture) {
    return (ImTextureID)texture;  // NOLINT: either conversion is meant
}

}  // namespace zor::gui
