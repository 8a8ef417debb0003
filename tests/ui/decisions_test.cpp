/*
 * Tests the launcher's screen decisions as plain functions of a PatcherView snapshot and a few
 * flags: the main button, starting the game after an update, the status text, bar and detail line,
 * first-install detection, shortening of long lines and folders, the server line and the cover
 * crop. Table tests loop over rows and stream a row's caption or numbers into each failure, so the
 * failing row can be found.
 */
#include "ui/decisions.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

// A finished run against manifest 2.4.1; in the tables below itemsTotal 0 is the ready case,
// anything more an update, and an empty installed version the not-installed case.
PatcherView finished(std::uint64_t itemsTotal, std::string installed) {
    PatcherView view;
    view.phase = RunPhase::Done;
    view.itemsTotal = itemsTotal;
    view.installedVersion = std::move(installed);
    view.manifestVersion = "2.4.1";
    return view;
}

TEST(PrimaryButton, FollowsThePhaseAndTheAccountState) {
    struct Row {
        PatcherView view;
        bool signedIn, online, playBusy;
        std::string caption;
        bool enabled;
        PrimaryAction action;
    };
    auto phase = [](RunPhase p) {
        PatcherView view;
        view.phase = p;
        return view;
    };
    // Account state only matters once the run is Done: while downloading or failed the button
    // works with nobody signed in. With files left, install-and-play needs both signedIn and
    // online; with none left, the play button keeps its action but is enabled only when signed in,
    // online and not busy.
    const Row rows[] = {
        {phase(RunPhase::Idle), true, true, false, "ПРОВЕРКА...", false, PrimaryAction::None},
        {phase(RunPhase::Manifest), true, true, false, "ПРОВЕРКА...", false, PrimaryAction::None},
        {phase(RunPhase::Checking), true, true, false, "ПРОВЕРКА...", false, PrimaryAction::None},
        {phase(RunPhase::Downloading), false, false, false, "ОТМЕНА", true, PrimaryAction::Cancel},
        {phase(RunPhase::Failed), false, false, false, "ПОВТОРИТЬ", true, PrimaryAction::Retry},
        {finished(3, "2.4.0"), true, true, false, "ОБНОВИТЬ И ИГРАТЬ", true,
         PrimaryAction::InstallAndPlay},
        // Signed in, but the status query failed: update only.
        {finished(3, "2.4.0"), true, false, false, "ОБНОВИТЬ", true, PrimaryAction::Install},
        {finished(3, "2.4.0"), false, true, false, "ОБНОВИТЬ", true, PrimaryAction::Install},
        {finished(3, ""), true, true, false, "УСТАНОВИТЬ", true, PrimaryAction::Install},
        {finished(0, "2.4.1"), true, true, false, "ИГРАТЬ", true, PrimaryAction::InstallAndPlay},
        {finished(0, "2.4.1"), true, true, true, "ЗАПУСК...", false, PrimaryAction::InstallAndPlay},
        {finished(0, "2.4.1"), false, true, false, "ИГРАТЬ", false, PrimaryAction::InstallAndPlay},
        {finished(0, "2.4.1"), true, false, false, "ИГРАТЬ", false, PrimaryAction::InstallAndPlay},
    };
    for (const Row& row : rows) {
        const PrimaryButton button =
            primaryButton(row.view, row.signedIn, row.online, row.playBusy);
        EXPECT_EQ(button.caption, row.caption) << row.caption;
        EXPECT_EQ(button.enabled, row.enabled) << row.caption;
        EXPECT_EQ(button.action, row.action) << row.caption;
    }
}

TEST(LaunchAfterUpdate, StartsOnlyWhenTheRunEndsWithNothingLeft) {
    struct Row {
        PatcherView view;
        bool signedIn, playBusy;
        LaunchStep step;
    };
    PatcherView downloading;
    downloading.phase = RunPhase::Downloading;
    PatcherView idle;
    PatcherView failed;
    failed.phase = RunPhase::Failed;
    // StartPlay comes only for a Done run with nothing left, signed in and not busy; Idle still
    // waits for a run to begin unless nobody is signed in.
    const Row rows[] = {
        {downloading, true, false, LaunchStep::Wait},
        {finished(0, "1"), true, false, LaunchStep::StartPlay},
        {finished(0, "1"), true, true, LaunchStep::Drop},
        {finished(0, "1"), false, false, LaunchStep::Drop},
        {finished(2, "1"), true, false, LaunchStep::Drop},
        {failed, true, false, LaunchStep::Drop},
        {idle, true, false, LaunchStep::Wait},
        {idle, false, false, LaunchStep::Drop},
    };
    for (const Row& row : rows)
        EXPECT_EQ(launchAfterUpdateStep(row.view, row.signedIn, row.playBusy), row.step)
            << static_cast<int>(row.view.phase) << " " << row.signedIn;
    // Manifest and Checking share one waiting line.
    EXPECT_STREQ(launchWaitLine(RunPhase::Downloading), "после обновления игра запустится сама");
    EXPECT_STREQ(launchWaitLine(RunPhase::Manifest), "проверяем версию клиента перед запуском...");
    EXPECT_STREQ(launchWaitLine(RunPhase::Checking), "проверяем версию клиента перед запуском...");
}

TEST(PhaseDisplay, TextsBarAndDetailByPhase) {
    PatcherView view;
    view.currentItem = "data/maps/north.pak";

    view.phase = RunPhase::Idle;
    // Idle shows an empty bar whatever the second argument; in Manifest the bar is that argument's
    // fractional part, 12.25 giving 0.25.
    PhaseDisplay shown = phaseDisplay(view, 12.25, "");
    EXPECT_EQ(shown.status, "получаем список файлов...");
    EXPECT_EQ(shown.fraction, 0.0f);
    // A single space stands for an empty detail line.
    EXPECT_EQ(shown.detail, " ");

    view.phase = RunPhase::Manifest;
    EXPECT_FLOAT_EQ(phaseDisplay(view, 12.25, "").fraction, 0.25f);

    view.phase = RunPhase::Checking;
    // Nothing to check yields 0 rather than a division by zero; 300 of 1200 bytes then gives 0.25.
    view.bytesToCheck = 0;
    shown = phaseDisplay(view, 0, "");
    EXPECT_EQ(shown.status, "проверка файлов игры");
    EXPECT_EQ(shown.fraction, 0.0f);
    EXPECT_EQ(shown.detail, "data/maps/north.pak");
    view.bytesChecked = 300;
    view.bytesToCheck = 1200;
    EXPECT_FLOAT_EQ(phaseDisplay(view, 0, "").fraction, 0.25f);

    view.phase = RunPhase::Downloading;
    // Sizes use binary units: 1572864 bytes is 1.5 × 1048576, shown with one decimal, and
    // 5368709120 is 5 × 1073741824, shown with two.
    view.bytesDownloaded = 1572864;
    view.bytesToDownload = 5368709120ull;
    view.itemsDone = 3;
    view.itemsTotal = 40;
    shown = phaseDisplay(view, 0, "");
    EXPECT_EQ(shown.status, "загрузка 1.5 МБ из 5.00 ГБ  (3 / 40 файлов)");
    EXPECT_EQ(shown.detail, "data/maps/north.pak");
    // A non-empty third argument takes the detail line instead of the current item.
    EXPECT_EQ(phaseDisplay(view, 0, "977 КБ/с, осталось 10:00").detail, "977 КБ/с, осталось 10:00");
    // In packs mode the count is parts fetched out of itemsTotal instead of files done.
    view.packsMode = true;
    view.partsFetched = 1;
    view.itemsTotal = 4;
    EXPECT_EQ(phaseDisplay(view, 0, "").status,
              "загрузка 1.5 МБ из 5.00 ГБ  (скачано 1 из 4 частей)");

    view.phase = RunPhase::Failed;
    view.errorText = "нет места на диске";
    shown = phaseDisplay(view, 0, "");
    EXPECT_EQ(shown.status, "ошибка: нет места на диске");
    EXPECT_TRUE(shown.failed);
    EXPECT_EQ(shown.fraction, 0.0f);
    // A failure blanks the bar and detail even though currentItem is still set.
    EXPECT_EQ(shown.detail, " ");
}

TEST(PhaseDisplay, FinishedTellsReadyFirstInstallOrUpdate) {
    PatcherView view = finished(0, "2.4.1");
    EXPECT_EQ(phaseDisplay(view, 0, "").status, "игра готова, версия 2.4.1");
    EXPECT_EQ(phaseDisplay(view, 0, "").fraction, 1.0f);

    // Packs mode with no version reads as a first install; 1073741824 bytes shows as 1.00.
    view = finished(4, "");
    view.packsMode = true;
    view.bytesToDownload = 1073741824;
    EXPECT_EQ(phaseDisplay(view, 0, "").status,
              "игра не установлена: нужно скачать 1.00 ГБ (сжато, 4 частей)");

    view = finished(12, "2.4.0");
    // Kilobytes show without decimals: 2048 bytes is 2.
    view.bytesToDownload = 2048;
    view.manifestTotalSize = 4096;
    EXPECT_EQ(phaseDisplay(view, 0, "").status, "доступно обновление 2.4.1: 2 КБ (12 файлов)");
    // Files fetched whole count at their raw size: a bound, and the text says so.
    view.downloadIsUpperBound = true;
    EXPECT_EQ(phaseDisplay(view, 0, "").status,
              "доступно обновление 2.4.1: не более 2 КБ (12 файлов)");
}

TEST(FirstInstallation, PacksOrMostOfTheReleaseMissingWithoutAVersion) {
    struct Row {
        bool packs;
        const char* installed;
        std::uint64_t toDownload, totalSize;
        bool first;
    };
    const Row rows[] = {
        {true, "2.4.0", 10, 1000, true},     {false, "", 499, 1000, true},  // 499 + 1 >= 500
        {false, "", 498, 1000, false},  // an empty version with a mostly present folder
        {false, "", 500, 1001, true},   // integer halving: 1001 / 2 = 500
        {false, "2.4.0", 1000, 1000, false},
    };
    // As the rows show, packs mode alone makes a first install; otherwise the version must be
    // empty and bytesToDownload + 1 must reach half of manifestTotalSize: 498 + 1 is below 500, so
    // that row is false.
    for (const Row& row : rows) {
        PatcherView view = finished(5, row.installed);
        view.packsMode = row.packs;
        view.bytesToDownload = row.toDownload;
        view.manifestTotalSize = row.totalSize;
        EXPECT_EQ(isFirstInstallation(view), row.first) << row.toDownload << "/" << row.totalSize;
    }
}

TEST(ShortenDetail, KeepsTheEndOfLongLines) {
    EXPECT_EQ(shortenDetail(""), " ");
    const std::string ninety(90, 'a');
    EXPECT_EQ(shortenDetail(ninety), ninety);
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    // Up to 90 bytes are kept; a 100-byte line keeps its last 88 bytes, from byte 12, behind three
    // dots, 91 bytes in all.
    EXPECT_EQ(shortenDetail(hundred), "..." + hundred.substr(12));
    EXPECT_EQ(shortenDetail(hundred).size(), 91u);
    // A cut inside a two-byte letter moves to the next letter.
    const std::string cyrillic = std::string(11, 'x') + "ж" + std::string(87, 'y');  // 100 bytes
    // The cut at byte 12 falls on the second byte of the letter at bytes 11 and 12, so it moves to
    // byte 13, leaving the 87 y's behind the dots.
    EXPECT_EQ(shortenDetail(cyrillic), "..." + std::string(87, 'y'));
}

TEST(ShortenFolder, DropsLeadingFoldersThenHalves) {
    // widerThan(n) accepts a text of at most n bytes.
    auto widerThan = [](std::size_t limit) {
        return [limit](std::string_view text) { return text.size() <= limit; };
    };
    // Dots are narrow on screen: a width in thirds of a letter.
    auto narrowerThan = [](std::size_t limit) {
        return [limit](std::string_view text) {
            std::size_t width = 0;
            for (char c : text) width += c == '.' ? 1 : 3;
            return width <= limit;
        };
    };
    // C:\Games\X has 10 letters and no dots, so 30 thirds fit it whole; ...\Games\X is 3 dots and
    // 8 letters, 3 + 24 = 27; ...\X is 3 + 6 = 9.
    for (const char* sep : {"\\", "/"}) {
        const std::string folder = std::string("C:") + sep + "Games" + sep + "X";
        EXPECT_EQ(shortenFolder(folder, narrowerThan(30)), folder);
        EXPECT_EQ(shortenFolder(folder, narrowerThan(27)),
                  std::string("...") + sep + "Games" + sep + "X");
        EXPECT_EQ(shortenFolder(folder, narrowerThan(9)), std::string("...") + sep + "X");
    }
    // Four bytes never shrink, however narrow the space.
    EXPECT_EQ(shortenFolder("C:\\X", widerThan(0)), "C:\\X");
    // One long name is halved.
    EXPECT_EQ(shortenFolder("/abcdefghijklmnop", widerThan(12)), "...hijklmnop");
    // A separator at the very end counts as none.
    EXPECT_EQ(shortenFolder("abcdefgh/", widerThan(8)), "...efgh/");
    // A space too narrow for anything ends instead of looping.
    EXPECT_EQ(shortenFolder("/home/player/Games/zorHollowpeak", widerThan(0)).substr(0, 3), "...");
}

TEST(ServerStatusLine, ThreeStates) {
    // With the first flag false the line is the checking text; the player count shows only when
    // both flags are true.
    EXPECT_EQ(serverStatusLine(false, false, 0).text, "сервер: проверяем...");
    EXPECT_EQ(serverStatusLine(true, true, 42).text, "сервер онлайн, игроков: 42");
    EXPECT_EQ(serverStatusLine(true, true, 42).tone, StatusTone::Online);
    EXPECT_EQ(serverStatusLine(true, false, 7).text, "сервер недоступен");
    EXPECT_EQ(serverStatusLine(true, false, 7).tone, StatusTone::Offline);
}

TEST(CoverUv, CropsTheLongerSideEqually) {
    // Wider window than the picture: crop top and bottom.
    CoverUv uv = coverUv(1000, 1000, 2000, 1000);
    EXPECT_FLOAT_EQ(uv.u0, 0);
    EXPECT_FLOAT_EQ(uv.u1, 1);
    EXPECT_FLOAT_EQ(uv.v0, 0.25f);
    EXPECT_FLOAT_EQ(uv.v1, 0.75f);
    // Narrower: crop left and right.
    uv = coverUv(2000, 1000, 1000, 1000);
    EXPECT_FLOAT_EQ(uv.u0, 0.25f);
    EXPECT_FLOAT_EQ(uv.u1, 0.75f);
    EXPECT_FLOAT_EQ(uv.v0, 0);
    EXPECT_FLOAT_EQ(uv.v1, 1);
}

}  // namespace
}  // namespace zor
