/*
 * Starts a program, gathers its standard output and then takes its exit code. Windows uses a pipe
 * and CreateProcess, other systems a shell command through popen, and both quote each argument so
 * that it arrives whole. The output is read to its end before the exit is waited for, as a child
 * facing a full pipe would otherwise never finish. If the start fails, the result keeps its
 * default status.
 */
#include "tests/support/run_program.h"

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)

// One argument of a command line, quoted the way the C runtime splits them.
std::string Quoted(const std::string& arg) {
    // Backslashes are special only before a double quote, so they are counted until the next
    // character is known: two before a quote become five, two before a letter stay two.
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep it from being
    // escaped.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

#else

std::string Quoted(const std::string& arg) {
    // Inside single quotes the shell changes nothing, but a single quote cannot appear there; it
    // closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

#endif

}  // namespace

#if defined(_WIN32)

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    ProgramResult result;
    std::string command = Quoted(path);
    for (const std::string& a : args) {
        command += " " + Quoted(a);
    }
    // Makes both pipe ends inheritable; the read end is then excluded, so the child gets just the
    // write end.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return result;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // The child inherits this process's environment, with env added for the
    // moment it is started.
    for (const auto& v : env) {
        ::SetEnvironmentVariableA(v.first.c_str(), v.second.c_str());
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    for (const auto& v : env) {
        ::SetEnvironmentVariableA(v.first.c_str(), nullptr);
    }
    ::CloseHandle(writeEnd);
    if (started) {
        char buffer[512];
        DWORD got = 0;
        // Reading ends once no write handle is left, which is why the parent closed its own first.
        while (::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got != 0) {
            result.output.append(buffer, got);
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (::GetExitCodeProcess(process.hProcess, &code)) {
            result.status = static_cast<int>(code);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(readEnd);
    return result;
}

std::string SelfProgramPath() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof(path));
    // A count equal to the buffer size means a cut-off path, reported as empty.
    return std::string(path, n < sizeof(path) ? n : 0);
}

#else

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    ProgramResult result;
    std::string command;
    for (const auto& v : env) {
        // The name stays unquoted, or the shell would not take this as an assignment.
        command += v.first + "=" + Quoted(v.second) + " ";
    }
    command += Quoted(path);
    for (const std::string& a : args) {
        command += " " + Quoted(a);
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) != 0) {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // pclose's own failure, -1, is no wait status and is sorted out first.
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string SelfProgramPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path));
    // readlink adds no terminator, so the length is passed along; a full buffer may be a truncated
    // path.
    return n > 0 && static_cast<std::size_t>(n) < sizeof(path) ? std::string(path, n) : std::string();
}

#endif
