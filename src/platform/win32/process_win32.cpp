// Process start through CreateProcessW. Nothing waits for the child and its handles are
// closed at once: the game outlives the launcher.
#include "platform/process.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/common_win32.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace zor::platform {

namespace {

// ERROR_ELEVATION_REQUIRED, which mingw's headers lack.
constexpr int kElevationRequired = 740;

void appendArgument(std::wstring& out, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        out += arg;
        return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes mean themselves unless a quote follows: then each one is doubled and
        // one more keeps the quote from ending the argument.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out += L'"';
}

const wchar_t* folderOrNull(const std::filesystem::path& folder) {
    return folder.empty() ? nullptr : folder.c_str();
}

int create(const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::filesystem::path& workDir) {
    std::wstring commandLine = commandLineOf(program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folderOrNull(workDir), &startup, &info))
        return static_cast<int>(GetLastError());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}

bool isFile(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring argumentsText(const std::vector<std::string>& args) {
    std::wstring text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += L' ';
        appendArgument(text, widen(args[i]));
    }
    return text;
}

std::wstring commandLineOf(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
    // The program's own word is read up to the closing quote, with no escapes; the blank
    // after it stays even without arguments, as games that read the raw line expect.
    return L"\"" + program.native() + L"\" " + argumentsText(args);
}

int startElevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir) {
    // The shell may hand the verb to COM objects; this runs on a task thread of its own.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring parameters = argumentsText(args);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folderOrNull(workDir);
    info.nShow = SW_SHOWNORMAL;
    int result = 0;
    if (!ShellExecuteExW(&info))
        result = static_cast<int>(GetLastError());
    else if (info.hProcess)
        CloseHandle(info.hProcess);
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

int startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir) {
    return create(program, args, workDir);
}

// A game whose manifest asks for administrator rights is refused by CreateProcessW; the
// shell's prompt then lets the user allow it.
int startGameProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workDir) {
    const int code = create(program, args, workDir);
    if (code != kElevationRequired) return code;
    return startElevated(program, args, workDir);
}

int errorNotFound() { return ERROR_FILE_NOT_FOUND; }

int errorNotAllowed() { return ERROR_ACCESS_DENIED; }

std::filesystem::path findInPath(const std::string& name) {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring list(size, L'\0');
    list.resize(GetEnvironmentVariableW(L"PATH", list.data(), size));
    const std::filesystem::path file = widen(name);
    // A name without an extension means the program file "name.exe".
    std::filesystem::path exe = file;
    if (!file.has_extension()) exe += L".exe";
    for (std::size_t pos = 0; pos <= list.size();) {
        std::size_t end = list.find(L';', pos);
        if (end == std::wstring::npos) end = list.size();
        std::wstring folder = list.substr(pos, end - pos);
        pos = end + 1;
        // Entries may be quoted; empty ones name nothing.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        for (const std::filesystem::path& candidate : {folder / file, folder / exe})
            if (isFile(candidate)) return candidate;
    }
    return {};
}

}  // namespace zor::platform
