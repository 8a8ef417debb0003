// Stands in for a launcher build in the self-update tests. Like the launcher it first
// removes a previous update's leftovers beside itself. Then:
//   --update-from <cdn> <pin>  runs the self-update on its own executable, writes the final
//                              state and error to "update.txt" and, on Ready, restarts the
//                              new build with "--updated";
//   anything else              writes its arguments, one a line, to "args.txt".
// Both files go to the current folder, whole or not at all (the tests poll for them).
#include "selfupdate/selfupdate.h"

#include <cstdio>
#include <string>

namespace {

bool writeWhole(const char* name, const std::string& text) {
    const std::string temporary = std::string(name) + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    return ok && std::rename(temporary.c_str(), name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    zor::removeUpdateLeftovers();
    if (argc == 4 && std::string(argv[1]) == "--update-from") {
        zor::SelfUpdate update;
        update.start(argv[2], argv[3]);
        update.wait();
        const auto state = update.state.load();
        writeWhole("update.txt", std::to_string(static_cast<int>(state)) + " " + update.error());
        if (state == zor::SelfUpdateState::Ready && !zor::relaunchUpdated()) return 1;
        return 0;
    }
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
    return writeWhole("args.txt", args) ? 0 : 1;
}
