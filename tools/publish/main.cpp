// zor-publish: the command a game's maker publishes releases with.
#include "publish/launcher_release.h"
#include "publish/release.h"
#include "publish/signing_key.h"
#include "storage/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed to stderr when arguments are too few or the mode is unknown, and appended after an
// option error.
const char kUsage[] =
    "Использование:\n"
    "  zor-publish release <папка игры> <папка выпуска> [параметры]\n"
    "      --version ТЕКСТ        название выпуска для игрока\n"
    "      --exe ПУТЬ             файл запуска в папке игры (Hollowpeak.exe)\n"
    "      --args ШАБЛОН          аргументы запуска (\"/token {token}\")\n"
    "      --presence-only ПУТЬ   файл или папка, которые только должны существовать (можно повторять)\n"
    "      --parts N              число упакованных частей, 0 = без частей (1)\n"
    "      --level N              уровень сжатия zstd 1..22 (12)\n"
    "      --threads N            потоки сжатия (2), на результат не влияет\n"
    "      --sign КЛЮЧ            подписать manifest.json закрытым ключом (рядом manifest.json.sig)\n"
    "  zor-publish launcher <файл лоадера> <папка выпуска> --version X.Y.Z [--windows] [--file ИМЯ]\n"
    "                       [--sign КЛЮЧ]\n"
    "  zor-publish keygen <закрытый ключ> <открытый ключ>\n"
    "      новая пара ключей ECDSA P-256 (PEM); открытый ключ печатается одной строкой для\n"
    "      \"release_key\" в launcher.json\n";

// Accepts only a whole base-10 number within ±1000000; an empty text, a tail such as "4x" or an
// out-of-range value returns false and leaves `out` unchanged.
bool parseInt(const std::string& text, int& out) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < -1000000 || value > 1000000) return false;
    out = static_cast<int>(value);
    return true;
}

// Prints the message on stderr behind the program name and returns exit code 1, distinct from the
// 2 used for usage errors.
int fail(const std::string& text) {
    std::fprintf(stderr, "zor-publish: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Every mode needs its name and two paths, so fewer than three arguments is a usage error.
    if (args.size() < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // keygen takes exactly two paths and no options; on success the public key is the only output
    // on stdout.
    if (args[0] == "keygen") {
        if (args.size() != 3) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        std::string publicBase64;
        std::string error = zor::publish::makeSigningKey(zor::utf8ToPath(args[1]),
                                                         zor::utf8ToPath(args[2]), publicBase64);
        if (!error.empty()) return fail(error);
        std::printf("%s\n", publicBase64.c_str());
        return 0;
    }
    const std::string mode = args[0];
    std::string error;
    // Moves `i` onto the option's value; when the option is the last argument it sets `error` and
    // returns null, which ends the loop.
    auto value = [&](std::size_t& i) -> const std::string* {
        if (i + 1 >= args.size()) {
            error = "нет значения у " + args[i];
            return nullptr;
        }
        return &args[++i];
    };

    if (mode == "release") {
        zor::publish::ReleaseOptions options;
        options.gameFolder = zor::utf8ToPath(args[1]);
        options.outFolder = zor::utf8ToPath(args[2]);
        // The loop stops at the first error, so a later option cannot replace an error from
        // loadSigner.
        for (std::size_t i = 3; i < args.size() && error.empty(); ++i) {
            const std::string& key = args[i];
            const std::string* v = value(i);
            if (!v) break;
            // For --parts, --level and --threads, parseInt has already stored the number, hence
            // the empty branches; a value it rejects falls through to the last branch and is
            // reported as an unknown option along with that value.
            if (key == "--version")
                options.version = *v;
            else if (key == "--exe")
                options.launchExe = *v;
            else if (key == "--args")
                options.launchArgs = *v;
            else if (key == "--presence-only")
                options.presenceOnly.push_back(*v);
            else if (key == "--parts" && parseInt(*v, options.parts)) {
            } else if (key == "--level" && parseInt(*v, options.level)) {
            } else if (key == "--threads" && parseInt(*v, options.threads)) {
            } else if (key == "--sign")
                error = zor::publish::loadSigner(zor::utf8ToPath(*v), options.sign);
            else
                error = "непонятный параметр " + key + " " + *v;
        }
        if (!error.empty()) return fail(error + "\n" + kUsage);
        // Progress goes to stderr, so on success stdout holds only the manifest path.
        error = zor::publish::publishRelease(
            options, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        if (!error.empty()) return fail(error);
        std::printf("%s\n", zor::pathToUtf8(options.outFolder / "manifest.json").c_str());
        return 0;
    }
    if (mode == "launcher") {
        zor::publish::LauncherOptions options;
        options.executable = zor::utf8ToPath(args[1]);
        options.outFolder = zor::utf8ToPath(args[2]);
        for (std::size_t i = 3; i < args.size() && error.empty(); ++i) {
            const std::string& key = args[i];
            // --windows is the only flag without a value, so it is tested before value() takes the
            // next argument.
            if (key == "--windows") {
                options.windows = true;
                continue;
            }
            const std::string* v = value(i);
            if (!v) break;
            if (key == "--version")
                options.version = *v;
            else if (key == "--file")
                options.fileName = *v;
            else if (key == "--sign")
                error = zor::publish::loadSigner(zor::utf8ToPath(*v), options.sign);
            else
                error = "непонятный параметр " + key;
        }
        if (!error.empty()) return fail(error + "\n" + kUsage);
        zor::publish::LauncherDescription written;
        error = zor::publish::publishLauncher(options, written);
        if (!error.empty()) return fail(error);
        // On success stdout holds only the path of the written description.
        std::printf("%s\n", zor::pathToUtf8(written.descriptionFile).c_str());
        return 0;
    }
    // An unknown mode gets the usage text and exit code 2.
    std::fputs(kUsage, stderr);
    return 2;
}
