/*
 * Starts the game, or a settings tool, from inside the game folder. launchArguments splits the
 * manifest's argument template into words and puts the token and login into the first placeholder
 * of each. startInGameFolder refuses paths that fail isSafePartPath and files that do not exist
 * before asking the platform to start the program, with the game folder as its working folder.
 * launchGame turns the numeric result into an empty string or a message.
 */
#include "patcher/launch.h"

#include "pack/extract.h"
#include "platform/file_meta.h"
#include "platform/process.h"
#include "storage/text.h"

namespace zor {

namespace {

// Quotes switch quoting and are dropped; spaces and tabs separate words only outside quotes. For
// example, `-a "x y" ""` gives "-a", "x y" and an empty word.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty argument
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Replaces the first placeholder among all words, once.
void fillFirst(std::vector<std::string>& words, std::string_view placeholder,
               std::string_view value) {
    for (std::string& word : words) {
        // Only the first word containing the placeholder is changed, and only at its first
        // occurrence; any later copies stay as written.
        std::size_t at = word.find(placeholder);
        if (at == std::string::npos) continue;
        word.replace(at, placeholder.size(), value);
        return;
    }
}

std::string failedText(int code) {
    // A message in the interface's language, with the system code in parentheses.
    return "не удалось запустить игру (" + std::to_string(code) + ")";
}

// Starts the program at the manifest path `exe` of the game folder; 0 or the system's code.
int startInGameFolder(const std::filesystem::path& gameFolder, std::string_view exe,
                      const std::vector<std::string>& args) {
    // Only a program inside the game folder is started (or changed to be startable).
    if (!isSafePartPath(exe)) return platform::errorNotAllowed();
    const std::filesystem::path program = gameFilePath(gameFolder, exe);
    // A missing file gives the platform's not-found code without an attempt to start it.
    if (!platform::fileMeta(program)) return platform::errorNotFound();
    return platform::startGameProgram(program, args, gameFolder);
}

}  // namespace

std::vector<std::string> launchArguments(std::string_view argsTemplate, std::string_view token,
                                         std::string_view login) {
    std::vector<std::string> words = splitWords(argsTemplate);
    fillFirst(words, "{token}", token);
    fillFirst(words, "{login}", login);
    return words;
}

std::string launchGame(const std::filesystem::path& gameFolder, const Manifest& manifest,
                       std::string_view token, std::string_view login) {
    const int code = startInGameFolder(gameFolder, manifest.launchExe,
                                       launchArguments(manifest.launchArgs, token, login));
    // An empty string means the game started.
    return code == 0 ? std::string() : failedText(code);
}

int startSettingsTool(const std::filesystem::path& gameFolder, const std::filesystem::path& tool) {
    // Only the tool's file name is used, so it is looked for at the top of the game folder and
    // passes the same checks as the game.
    return startInGameFolder(gameFolder, pathToUtf8(tool.filename()), {});
}

}  // namespace zor
