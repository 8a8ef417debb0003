// Pieces of the Windows process start, open to tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zor::platform {

// The arguments as one text that CommandLineToArgvW and the C runtime split back into
// exactly `args`: an argument with blanks, tabs or quotes, or an empty one, goes in quotes,
// and backslashes are doubled where a quote follows them.
std::wstring argumentsText(const std::vector<std::string>& args);

// The whole command line: the program in quotes, a blank, then argumentsText.
std::wstring commandLineOf(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

// Starts `program` through the shell's elevation prompt ("runas") without waiting for it;
// 0 or the system's code (ERROR_CANCELLED when the user said no).
int startElevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir);

}  // namespace zor::platform
