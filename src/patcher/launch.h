// Starting the installed game with the one-time token from the play request, and the
// game's settings tool.
#pragma once

#include "patcher/manifest.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

// The manifest's argument template as separate arguments: blanks separate words, double
// quotes group (and are dropped); then the first "{token}" and the first "{login}" are
// filled in inside their words, so each value is exactly one argument.
std::vector<std::string> launchArguments(std::string_view argsTemplate, std::string_view token,
                                         std::string_view login);

// Starts the game from the game folder, not waiting for it. Empty when it started, else
// "не удалось запустить игру (code)" with the system's error code.
std::string launchGame(const std::filesystem::path& gameFolder, const Manifest& manifest,
                       std::string_view token, std::string_view login);

// Starts the settings tool of that file name in the game folder, from the game folder,
// without arguments, by the game's own rule. 0 when it started, else the system's error code.
int startSettingsTool(const std::filesystem::path& gameFolder, const std::filesystem::path& tool);

}  // namespace zor
