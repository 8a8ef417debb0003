// CreateProcessW and the process handle behind the test support's process calls.
#include "support/process.h"

#include "platform/win32/common_win32.h"
#include "platform/win32/process_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace zor::test {

namespace {

HANDLE handleOf(ProcessHandle process) { return reinterpret_cast<HANDLE>(process); }

std::wstring upper(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
    return out;
}

// The name of a "NAME=value" entry, upper case: Windows compares names without case.
// Entries such as "=C:=C:\x" name the current folder of a drive and start with "=".
std::wstring nameOf(std::wstring_view entry) {
    const std::size_t equals = entry.find(L'=', 1);
    return upper(entry.substr(0, equals));
}

// The test's environment with `extra` put over it, as CreateProcessW takes it: sorted
// entries, each ending in a zero, and one more zero at the end.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::wstring> entries;
    for (const std::string& e : extra) entries.push_back(platform::widen(e));
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
            const std::wstring name = nameOf(e);
            const bool replaced =
                std::any_of(entries.begin(), entries.begin() + extra.size(),
                            [&](const std::wstring& x) { return nameOf(x) == name; });
            if (!replaced) entries.emplace_back(e);
        }
        FreeEnvironmentStringsW(own);
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

ProcessHandle spawnProgram(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::filesystem::path& output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE sink = CreateFileW(output.empty() ? L"NUL" : output.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (sink == INVALID_HANDLE_VALUE) return kNoProcess;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = sink;
    startup.hStdError = sink;
    std::wstring commandLine = platform::commandLineOf(program, args);
    std::wstring environment = environmentBlock(env);
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
    CloseHandle(sink);
    if (!started) return kNoProcess;
    CloseHandle(info.hThread);
    return reinterpret_cast<ProcessHandle>(info.hProcess);
}

int waitExit(ProcessHandle process, int timeoutMs) {
    if (process == kNoProcess) return -1;
    const DWORD waited = WaitForSingleObject(
        handleOf(process), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (waited == WAIT_TIMEOUT) return -2;
    DWORD code = 0;
    const bool known = waited == WAIT_OBJECT_0 && GetExitCodeProcess(handleOf(process), &code);
    CloseHandle(handleOf(process));
    return known ? static_cast<int>(code) : -1;
}

void killProgram(ProcessHandle process) {
    if (process != kNoProcess) TerminateProcess(handleOf(process), 1);
}

// A send on a closed connection only returns its error here.
void ignoreBrokenConnections() {}

}  // namespace zor::test
