// The launcher's start options, found by a plain substring search of the command line.
#pragma once

#include <string>
#include <string_view>

namespace zor {

struct LaunchOptions {
    bool selfTest = false;
    bool install = false;   // self-test only
    bool launch = false;    // self-test only
    bool remember = false;  // self-test only
    bool updated = false;   // started by the launcher's own self-update
};

// The arguments after the program name, joined with single blanks.
std::string joinArguments(int argc, const char* const* argv);

// Case-sensitive, no tokenising: "--installer" counts as "--install". "--selftest" needs a
// command line of at least 10 characters; the three self-test flags count only with it.
LaunchOptions parseOptions(std::string_view commandLine);

}  // namespace zor
