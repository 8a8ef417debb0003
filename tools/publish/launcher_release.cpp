/*
 * Publishes a launcher executable into the output folder's launcher subfolder together with a
 * signed JSON description of its version, SHA-256, file name and size. publishLauncher checks the
 * version and the file name, then hashes the source and copies it to a .tmp file. It moves that
 * copy into place only when the copy's hash matches, and writes the description last. The
 * description's file name depends on whether the launcher is for Windows, decided by an explicit
 * flag or by an MZ header. Errors come back as message text. An empty string means success, and
 * only then is written filled.
 */
#include "publish/launcher_release.h"

#include "platform/file.h"
#include "platform/file_meta.h"
#include "storage/data_folder.h"
#include "storage/digest.h"
#include "storage/text.h"

#include <nlohmann/json.hpp>

namespace zor::publish {

namespace fs = std::filesystem;

namespace {

// The launcher compares up to four numeric components; anything else would never be newer.
bool plainVersion(const std::string& version) {
    // The checks here catch empty versions and leading or trailing dots, and the loop catches
    // doubled dots and non-digits. "1.1.7" passes with three components, "1.2.3.4.5" fails with
    // five and "1.a" fails on the letter.
    if (version.empty() || version.front() == '.' || version.back() == '.') return false;
    int components = 1;
    for (std::size_t i = 0; i < version.size(); ++i) {
        char c = version[i];
        if (c == '.') {
            // i is never 0 here, because the first character is known not to be a dot.
            if (version[i - 1] == '.') return false;
            ++components;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return components <= 4;
}

// A Windows program starts with "MZ": it may only ever replace a Windows launcher.
bool isWindowsProgram(const fs::path& file) {
    platform::File in;
    char head[2] = {};
    // A file that cannot be opened, or that is shorter than two bytes, counts as not a Windows
    // program.
    return in.open(file, platform::File::Mode::Read) && in.read(head, 2) == 2 && head[0] == 'M' &&
           head[1] == 'Z';
}

}  // namespace

std::string publishLauncher(const LauncherOptions& options, LauncherDescription& written) {
    if (!plainVersion(options.version))
        return "версия лоадера должна быть числами через точку (не больше четырёх), например 1.1.7";
    const bool windows = options.windows || isWindowsProgram(options.executable);
    std::string name = options.fileName;
    // Version 1.1.7 yields a default name ending in "-1.1.7.exe" for Windows and with no extension
    // otherwise.
    if (name.empty()) name = "ZorLauncher-" + options.version + (windows ? ".exe" : "");
    // The launcher refuses names with ".." or "/"; "\" would be a folder on Windows.
    if (name.find("..") != std::string::npos || name.find_first_of("/\\") != std::string::npos)
        return "недопустимое имя файла лоадера: " + name;

    std::string digest;
    std::error_code ec;
    std::uint64_t size = fs::file_size(options.executable, ec);
    if (ec || !sha256OfFile(options.executable, digest))
        return "не прочитать файл лоадера " + pathToUtf8(options.executable);

    fs::path folder = options.outFolder / "launcher";
    if (!ensureFolder(folder)) return "не создать папку " + pathToUtf8(folder);
    fs::path target = folder / utf8ToPath(name);
    fs::path temp = target;
    temp += ".tmp";
    // Copying to .tmp first and comparing its hash with the source's means a partial or altered
    // copy never replaces target. On any failure the temp file is deleted.
    fs::copy_file(options.executable, temp, fs::copy_options::overwrite_existing, ec);
    std::string copied;
    if (ec || !sha256OfFile(temp, copied) || copied != digest ||
        platform::replaceFile(temp, target) != 0) {
        platform::deleteFile(temp);
        return "не записать " + pathToUtf8(target);
    }
    // Sets mode rwxr-xr-x so any user can run the launcher.
    fs::permissions(target,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);

    // The description goes last, so it never names a file that is not there yet.
    nlohmann::json description = {
        {"version", options.version}, {"sha256", digest}, {"file", name}, {"size", size}};
    // Windows and Linux launchers keep separate descriptions, so publishing one leaves the other's
    // description in place.
    fs::path descriptionFile = folder / (windows ? "latest.json" : "latest-linux-x86_64.json");
    std::string error = writeSignedFile(descriptionFile, description.dump(), options.sign);
    if (!error.empty()) return error;
    // Filled only after the signed description has been written without error.
    written = {descriptionFile, name, digest, size};
    return {};
}

}  // namespace zor::publish
