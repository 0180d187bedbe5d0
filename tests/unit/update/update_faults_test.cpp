// The game folder under every file fault: an installation of three files (two replaced, one new)
// and the sequence record each leave every file whole, old or new; after a retry without
// faults the new release is installed.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/fault_sweep.h"
#include "update/game_updater.h"
#include "update/old_files.h"
#include "update/release_sequence.h"
#include "update/signed_list.h"
#include "update_test_support.h"

namespace {

// A clock that moves a microsecond every time it is read, and 200 ms at every pause.
struct TickingClock final : Clock {
    double t = 50.0;
    double now() override { return t += 1e-6; }
};

const std::vector<ReleaseFile> Release = {
    {"vantor.exe", "new exe"},
    {"data/pack.bin", patternBytes(3000, 7)},
    {"maps/new.map", "a map that is new in this release"},
};

// One run of the updater over the folder: the check of every entry and, when it finds staged
// copies to install, their installation within `seconds`.
void CheckAndInstall(TempFolder& folder, double seconds) {
    TickingClock clock;
    GameUpdater updater{clock};
    updater.sleepMilliseconds = [&](int ms) { clock.t += ms / 1000.0; };
    ScriptedRun run;
    run.startChecked(updater, folder.folder(), Release);
    for (int steps = 0; updater.state() == UpdateState::Checking && steps < 100; ++steps) updater.step();
    if (updater.state() == UpdateState::ReadyToInstall) updater.installStaged(seconds);
}

TEST(UpdateFileFaults, InstallationLeavesEveryFileOldOrNewAndARetryInstallsTheRest) {
    std::vector<std::string> rows = SweepFileFaults({
        .name = "installation",
        .files = [](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{"vantor.exe", {"old exe", Release[0].bytes}},
                    {"data/pack.bin", {patternBytes(2000, 3), Release[1].bytes}},
                    {"maps/new.map", {std::nullopt, Release[2].bytes}}};
        },
        .arrange =
            [](TempFolder& folder) {
                for (const ReleaseFile& file : Release) WriteBytes(folder.root / "update" / file.name, file.bytes);
            },
        .act = [](TempFolder& folder) { CheckAndInstall(folder, 1.0); },
        .retry = [](TempFolder& folder) { CheckAndInstall(folder, 10.0); },
        .mayAlsoHold =
            [](const std::string& name) {
                return name == "update-old.txt" || name.rfind("update/", 0) == 0 ||
                       (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0);
            },
        // Every line of the list names a replaced file's copy, whole: a line cut short could
        // name another file for the next start to delete.
        .check = [](const TempFolder& folder) -> std::string {
            std::string list = ReadBytes(folder.root / "update-old.txt");
            for (size_t start = 0; start < list.size();) {
                size_t end = list.find("\r\n", start);
                if (end == std::string::npos) return "update-old.txt ends in a cut line";
                std::string line = list.substr(start, end - start);
                if (SlashedPath(line) != SlashedPath(folder.path("vantor.exe.old")) &&
                    SlashedPath(line) != SlashedPath(folder.path("data/pack.bin.old")))
                    return "update-old.txt lists " + line;
                start = end + 2;
            }
            return "";
        },
    });
    // A point for each of the three files' moves, and the list after them.
    for (const char* move : {"move vantor.exe -> vantor.exe.old", "move update/vantor.exe -> vantor.exe",
                             "move update/data/pack.bin -> data/pack.bin", "move update/maps/new.map -> maps/new.map",
                             "move update-old.txt.(temporary) -> update-old.txt"})
        EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                               [&](const std::string& row) { return row.find(move) != std::string::npos; }),
                  rows.end())
            << move;
}

// The start-up clean-up deletes the copies it can and rewrites the list with those it must keep
// (here a copy whose name is a folder with something in it).
TEST(UpdateFileFaults, OldFilesListIsTheOldListOrTheKeptLines) {
    SweepFileFaults({
        .name = "old-files list",
        .files = [](const TempFolder& folder) -> std::map<std::string, SweptFile> {
            std::string kept = folder.path("kept.old") + "\r\n";
            return {{"update-old.txt", {folder.path("gone.old") + "\r\n" + kept, kept}},
                    {"kept.old/inside", {"x", "x"}}};
        },
        .arrange = [](TempFolder& folder) { WriteBytes(folder.root / "gone.old", "old copy"); },
        .act = [](TempFolder& folder) { cleanUpOldFiles(folder.folder()); },
    });
}

TEST(UpdateFileFaults, SequenceRecordIsTheOldNumberOrTheNew) {
    SweepFileFaults({
        .name = "sequence record",
        .files = [](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{SequenceRecordName, {"5\n", "7\n"}}};
        },
        .act = [](TempFolder& folder) { recordSequence(folder.folder(), 7); },
    });
}

}  // namespace
