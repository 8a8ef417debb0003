// Starting other programs (the game, its settings tool, a relaunched launcher).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zor::platform {

// Starts `program` with `args` (each one argument, not including the program itself) in
// `workDir` (the current folder when empty) and does not wait for it.
// Returns 0 on success, else the operating system's error code.
int startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir = {});

// Starts a program of the game (the game itself or its settings tool) in `workDir` without
// waiting for it, by this system's rules for the game's programs (each backend names them).
// Returns 0 on success, else the operating system's error code.
int startGameProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir);

// The operating system's codes for a start refused before the system was asked: the
// program is not there, or it may not be started.
int errorNotFound();
int errorNotAllowed();

// Finds a program by name in PATH; empty when it is not there.
std::filesystem::path findInPath(const std::string& name);

}  // namespace zor::platform
