// Starting the installed game with the one-time token from the play request.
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
// "не удалось запустить игру (code)".
std::string launchGame(const std::filesystem::path& gameFolder, const Manifest& manifest,
                       std::string_view token, std::string_view login);

}  // namespace zor
