// GCC 12 with the sanitizers reports a false "maybe uninitialized" inside <regex>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "crash/crash_log.h"

#include "crash/ansi_codepage.h"
#include "storage/text.h"

#include <regex>

namespace zor {

std::string trimLine(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string logToUtf8(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::u16string units;
        units.reserve((bytes.size() - 2) / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return utf16ToUtf8(units);
    }
    if (isValidUtf8(bytes)) return std::string(bytes);
    return ansiToUtf8(bytes);
}

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Where a user folder head ("X:\Users\", "Z:\home\" or "/home/") starts, how long it is and
// which characters end the name after it. `at` is npos when there is none.
struct Head {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
    std::string_view nameEnds;
};

// The Windows forms, any letter case: a user folder, and Wine's drive Z: (the Unix root).
Head findWindowsHead(std::string_view line, std::size_t from) {
    static const std::regex head(R"([A-Za-z]:\\Users\\|Z:\\home\\)",
                                 std::regex::ECMAScript | std::regex::icase);
    std::cmatch match;
    if (from >= line.size() ||
        !std::regex_search(line.data() + from, line.data() + line.size(), match, head))
        return {};
    return {from + static_cast<std::size_t>(match.position(0)),
            static_cast<std::size_t>(match.length(0)), "\\]\r\n"};
}

Head findUnixHead(std::string_view line, std::size_t from) {
    constexpr std::string_view kHome = "/home/";
    return {line.find(kHome, from), kHome.size(), "/]\r\n"};
}

// Replaces the user name after every user folder head with "*". The regular expression finds
// only the fixed head; the name itself is scanned by hand, because a repeated group in
// std::regex recurses once per character and a long name would overflow the stack.
void appendWithoutUserNames(std::string& out, std::string_view line) {
    std::size_t copied = 0;  // line[0, copied) is already in out
    Head windowsHead = findWindowsHead(line, 0);
    Head unixHead = findUnixHead(line, 0);
    for (;;) {
        const Head& head = windowsHead.at <= unixHead.at ? windowsHead : unixHead;
        if (head.at == std::string_view::npos) break;
        std::size_t nameStart = head.at + head.length;
        std::size_t nameEnd = line.find_first_of(head.nameEnds, nameStart);
        if (nameEnd == std::string_view::npos) nameEnd = line.size();
        std::size_t next = nameEnd;
        if (nameEnd == nameStart) {
            // No name after the head: not a match here; look again one character on.
            next = head.at + 1;
        } else {
            out.append(line.substr(copied, nameStart - copied));
            out += '*';
            copied = nameEnd;
        }
        // Each kind is searched again only once the line has been handled past it.
        if (windowsHead.at < next) windowsHead = findWindowsHead(line, next);
        if (unixHead.at < next) unixHead = findUnixHead(line, next);
    }
    out.append(line.substr(copied));
}

}  // namespace

std::string sanitizeCrashLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inAddressList = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line =
            end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string key = trimLine(line);
        if (key == "Process List") {
            out += "\n(process list and environment removed)\n";
            break;
        }
        if (inAddressList && !key.empty() && key.front() == '[') continue;
        inAddressList = false;
        if (key == "IP Address" || key == "Mac Address") {
            out.append(line);
            out += "\n\t[ (removed) ]\n";
            inAddressList = true;
            continue;
        }
        if (startsWith(key, "Command Line") || startsWith(key, "Computer Name") ||
            startsWith(key, "Computer User Name")) {
            std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) out.append(line.substr(0, colon + 1));
            out += " (removed)\n";
            continue;
        }
        appendWithoutUserNames(out, line);
        out += '\n';
    }
    return out;
}

}  // namespace zor
