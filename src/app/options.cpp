/*
 * Joins argv into one line and reads the start options out of it by substring search, so both
 * system entries can share the same parser.
 */
#include "app/options.h"

namespace zor {

// Starts at 1 to skip the program name; with argc of 1 the result is an empty line.
std::string joinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

LaunchOptions parseOptions(std::string_view commandLine) {
    auto has = [&](std::string_view option) {
        return commandLine.size() >= option.size() &&
               commandLine.find(option) != std::string_view::npos;
    };
    LaunchOptions options;
    // For example a line of only "--updated" gives selfTest false and leaves the three self-test
    // flags false.
    options.selfTest = commandLine.size() >= 10 && has("--selftest");
    if (options.selfTest) {
        options.install = has("--install");
        options.launch = has("--launch");
        options.remember = has("--remember");
    }
    options.updated = has("--updated");
    return options;
}

}  // namespace zor
