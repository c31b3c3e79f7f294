// Running another program (or this one again) from a test and reading what it
// printed: through the shell on Linux, with CreateProcess on Windows (no
// cmd.exe in between, which under Wine can keep ctest's pipe open).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int status = -1;     // the exit code; -1 when it did not start or exit normally
    std::string output;  // its standard output
};

// Runs path with args, with the variables of env added to its environment.
// Standard error goes where this program's goes.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// The file of the running program.
std::string SelfProgramPath();
