/*
 * Turns a PatcherView snapshot and a few flags into what the launcher screen shows and enables:
 * the status text, bar fraction and detail line, the primary button, the launch-after-update step,
 * the server line and the background crop. Every function depends only on its arguments, so the
 * drawing code can call them each frame in any order. finishedStatus and primaryButton follow the
 * same itemsTotal rule, and the two shortening helpers cut only at UTF-8 character starts.
 */
#include "ui/decisions.h"

#include "storage/size_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zor {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Moves a cut position forward to the start of a UTF-8 character, so a cut text never
// begins with half a letter.
std::size_t toCharacterStart(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isContinuationByte(text[pos])) ++pos;
    return pos;
}

// A zero total gives 0 instead of dividing, so the bar stays empty.
float ratio(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(part) / static_cast<double>(whole));
}

std::string finishedStatus(const PatcherView& view) {
    // No items left to fetch is reported as ready, with the manifest's version.
    if (view.itemsTotal == 0) return "игра готова, версия " + view.manifestVersion;
    if (isFirstInstallation(view)) {
        std::string text = "игра не установлена: нужно скачать " + formatSize(view.bytesToDownload);
        if (view.packsMode) text += " (сжато, " + std::to_string(view.itemsTotal) + " частей)";
        return text;
    }
    return "доступно обновление " + view.manifestVersion + ": " +
           (view.downloadIsUpperBound ? "не более " : "") + formatSize(view.bytesToDownload) +
           " (" + std::to_string(view.itemsTotal) + " файлов)";
}

}  // namespace

bool isFirstInstallation(const PatcherView& view) {
    if (view.packsMode) return true;
    // The +1 lets missing bytes one short of half still count, e.g. with a total of 100, 49 to
    // download gives 50 >= 50 and counts as first install, while 48 does not.
    return view.installedVersion.empty() && view.bytesToDownload + 1 >= view.manifestTotalSize / 2;
}

PhaseDisplay phaseDisplay(const PatcherView& view, double now, const std::string& speedText) {
    PhaseDisplay out;
    std::string detail;
    switch (view.phase) {
    case RunPhase::Manifest:
        out.status = "получаем список файлов...";
        // The bar shows the fractional part of the seconds and refills from 0 each second.
        out.fraction = static_cast<float>(now - std::floor(now));
        break;
    case RunPhase::Checking:
        out.status = "проверка файлов игры";
        out.fraction = ratio(view.bytesChecked, view.bytesToCheck);
        detail = view.currentItem;
        break;
    case RunPhase::Downloading: {
        std::string counts = view.packsMode
                                 ? "скачано " + std::to_string(view.partsFetched) + " из " +
                                       std::to_string(view.itemsTotal) + " частей)"
                                 : std::to_string(view.itemsDone) + " / " +
                                       std::to_string(view.itemsTotal) + " файлов)";
        out.status = "загрузка " + formatSize(view.bytesDownloaded) + " из " +
                     formatSize(view.bytesToDownload) + "  (" + counts;
        out.fraction = ratio(view.bytesDownloaded, view.bytesToDownload);
        // The speed text takes precedence; the item name shows only while the speed text is empty.
        detail = speedText.empty() ? view.currentItem : speedText;
        break;
    }
    case RunPhase::Done:
        out.status = finishedStatus(view);
        out.fraction = 1.0f;
        break;
    case RunPhase::Failed:
        out.status = "ошибка: " + view.errorText;
        out.failed = true;
        break;
    default: out.status = "получаем список файлов..."; break;
    }
    out.detail = shortenDetail(detail);
    return out;
}

std::string shortenDetail(std::string_view text) {
    if (text.empty()) return " ";
    // The kept tail is the last 88 bytes, moved forward to a character start, so with "..." the
    // result is at most 91 bytes.
    if (text.size() <= 90) return std::string(text);
    return "..." + std::string(text.substr(toCharacterStart(text, text.size() - 88)));
}

std::string shortenFolder(std::string text, const std::function<bool(std::string_view)>& fits) {
    std::vector<std::string> seen;
    while (text.size() >= 5 && !fits(text)) {
        // An already shortened text skips "..." and the separator after it, otherwise only the
        // first character is skipped, so a leading root separator such as the first "/" is not
        // taken.
        const std::size_t start = text.starts_with("...") ? 4 : 1;
        const std::size_t sep = text.find_first_of("\\/", start);
        std::string rest;
        // With no further separator, or only a trailing one, the second half is kept, e.g.
        // "...\VeryLongName" (16 bytes) keeps "LongName".
        if (sep == std::string::npos || sep + 1 == text.size())
            rest = text.substr(toCharacterStart(text, text.size() / 2));
        else
            rest = text.substr(sep);
        // A short "..." text can halve into itself or into an earlier form; stop rather
        // than spin when the space is too narrow for anything.
        seen.push_back(std::move(text));
        text = "..." + rest;
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) break;
    }
    return text;
}

PrimaryButton primaryButton(const PatcherView& view, bool signedIn, bool serverOnline,
                            bool playBusy) {
    switch (view.phase) {
    case RunPhase::Downloading: return {"ОТМЕНА", true, PrimaryAction::Cancel};
    case RunPhase::Failed: return {"ПОВТОРИТЬ", true, PrimaryAction::Retry};
    case RunPhase::Done:
        // With nothing to update, play is enabled only when the user is signed in, the server is
        // online and no start is under way.
        if (view.itemsTotal == 0) {
            return {playBusy ? "ЗАПУСК..." : "ИГРАТЬ", signedIn && !playBusy && serverOnline,
                    PrimaryAction::InstallAndPlay};
        }
        if (view.installedVersion.empty()) return {"УСТАНОВИТЬ", true, PrimaryAction::Install};
        if (signedIn && serverOnline)
            return {"ОБНОВИТЬ И ИГРАТЬ", true, PrimaryAction::InstallAndPlay};
        return {"ОБНОВИТЬ", true, PrimaryAction::Install};
    default: return {"ПРОВЕРКА...", false, PrimaryAction::None};
    }
}

LaunchStep launchAfterUpdateStep(const PatcherView& view, bool signedIn, bool playBusy) {
    // While runActive reports the phase as running, the request keeps waiting, whatever the
    // sign-in state.
    if (runActive(view.phase)) return LaunchStep::Wait;
    if (view.phase == RunPhase::Done && view.itemsTotal == 0 && signedIn && !playBusy)
        return LaunchStep::StartPlay;
    // Idle with a signed-in user keeps waiting for a run; any case not matched above, such as an
    // update still left to install or a signed-out user, drops the request.
    if (view.phase == RunPhase::Idle && signedIn) return LaunchStep::Wait;
    return LaunchStep::Drop;
}

const char* launchWaitLine(RunPhase phase) {
    if (phase == RunPhase::Downloading) return "после обновления игра запустится сама";
    if (runActive(phase)) return "проверяем версию клиента перед запуском...";
    return "";
}

ServerStatusLine serverStatusLine(bool known, bool online, int players) {
    if (!known) return {"сервер: проверяем...", StatusTone::Unknown};
    if (online) return {"сервер онлайн, игроков: " + std::to_string(players), StatusTone::Online};
    return {"сервер недоступен", StatusTone::Offline};
}

CoverUv coverUv(float imageWidth, float imageHeight, float windowWidth, float windowHeight) {
    CoverUv uv;
    // Any size that is not positive leaves the full 0..1 rectangle.
    if (imageWidth <= 0 || imageHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return uv;
    const float a = imageWidth / imageHeight;
    const float d = windowWidth / windowHeight;
    // A window wider than the picture crops top and bottom equally, e.g. a 4:3 picture in a 16:9
    // window gives v = (1 - 1.333/1.778)/2 = 0.125.
    if (d > a) {
        const float v = (1.0f - a / d) / 2.0f;
        uv.v0 = v;
        uv.v1 = 1.0f - v;
    } else {
        const float u = (1.0f - d / a) / 2.0f;
        uv.u0 = u;
        uv.u1 = 1.0f - u;
    }
    return uv;
}

}  // namespace zor
