// The shell's folder dialog (IFileOpenDialog, folders only). Runs on the UI thread, which is
// an apartment-threaded COM thread.
#include "app/folder_picker.h"

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

namespace zor {
namespace {

// Releases a COM object on every way out.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

}  // namespace

std::filesystem::path pickFolder(const std::filesystem::path& start) {
    Com<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.out()))))
        return {};
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"Папка для игры");
    if (!start.empty()) {
        Com<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(start.wstring().c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(folder.out()))))
            dialog->SetFolder(folder.p);
    }
    // Owned by the launcher's window, so the dialog stays in front of it.
    if (FAILED(dialog->Show(GetActiveWindow()))) return {};  // cancelled
    Com<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.out()))) return {};
    PWSTR path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return {};
    std::filesystem::path result(path);
    CoTaskMemFree(path);
    return result;
}

}  // namespace zor
