// The process entry on Windows: a GUI program entered through wWinMain with its UTF-16
// command line.
#include "app/entry.h"
#include "storage/text.h"

#include <objbase.h>
#include <windows.h>

#include <string>

namespace {

// The self-test runs on this thread; the shell calls it makes want COM there.
void prepareSelfTest() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const std::u16string line = commandLine ? reinterpret_cast<const char16_t*>(commandLine) : u"";
    return zor::launcherMain(zor::utf16ToUtf8(line), prepareSelfTest);
}
