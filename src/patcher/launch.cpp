#include "patcher/launch.h"

#include "pack/extract.h"
#include "platform/file.h"
#include "platform/file_meta.h"
#include "platform/process.h"

#include <cerrno>

namespace zor {

namespace {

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
void fillFirst(std::vector<std::string>& words, std::string_view placeholder, std::string_view value) {
    for (std::string& word : words) {
        std::size_t at = word.find(placeholder);
        if (at == std::string::npos) continue;
        word.replace(at, placeholder.size(), value);
        return;
    }
}

// Windows programs start with "MZ"; those go through wine.
bool isWindowsProgram(const std::filesystem::path& file) {
    platform::File f;
    char head[2] = {};
    return f.open(file, platform::File::Mode::Read) && f.read(head, 2) == 2 && head[0] == 'M' &&
           head[1] == 'Z';
}

std::string failedText(int code) { return "не удалось запустить игру (" + std::to_string(code) + ")"; }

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
    // Only a program inside the game folder is started (and given the execute bit).
    if (!isSafePartPath(manifest.launchExe)) return failedText(EACCES);
    const std::filesystem::path exe = gameFilePath(gameFolder, manifest.launchExe);
    if (!platform::fileMeta(exe)) return failedText(ENOENT);
    std::vector<std::string> args = launchArguments(manifest.launchArgs, token, login);
    if (isWindowsProgram(exe)) {
        std::filesystem::path wine = platform::findInPath("wine");
        if (wine.empty()) return failedText(ENOENT);
        args.insert(args.begin(), exe.string());
        int code = platform::startProcess(wine, args, gameFolder);
        return code == 0 ? std::string() : failedText(code);
    }
    if (!platform::makeRunnable(exe, platform::RunnableBy::Owner))
        return failedText(platform::lastErrorCode());
    int code = platform::startProcess(exe, args, gameFolder);
    return code == 0 ? std::string() : failedText(code);
}

}  // namespace zor
