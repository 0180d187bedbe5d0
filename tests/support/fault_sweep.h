// The file-fault sweep: a scenario run once to count the file operations it passes, then once for
// every operation and every fault that can strike it, asserting after each run that every file
// is whole (as the old or the new version had it) and, after a retry without faults, new.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_faults.h"
#include "tests/support/temp_folder.h"

// One file the rule is about: its bytes before the scenario and after it (nullopt: no file).
struct SweptFile {
    std::optional<std::string> before;
    std::optional<std::string> after;
};

struct FaultScenario {
    std::string name;
    // The files, by name relative to the scenario's folder, whose every state must be whole
    // (a function of the folder, since some hold its paths).
    std::function<std::map<std::string, SweptFile>(const TempFolder&)> files;
    // Writes what the scenario starts from into a fresh folder (the files' "before" are
    // written by the sweep first).
    std::function<void(TempFolder&)> arrange = {};
    // The operation swept. Its own result is not judged: a fault may make it fail.
    std::function<void(TempFolder&)> act;
    // Run without faults after a faulted act, as the next attempt would be; empty: act again.
    std::function<void(TempFolder&)> retry = {};
    // Other names the folder may hold afterwards (a ".old" copy, a list), beside the files.
    std::function<bool(const std::string&)> mayAlsoHold = [](const std::string&) { return false; };
    // A further rule on what a run left (a list whose every line must name a real copy): empty
    // when it holds, else what is wrong.
    std::function<std::string(const TempFolder&)> check = {};
};

namespace fault_sweep_detail {

inline std::string Relative(const TempFolder& folder, const std::string& path) {
    if (path.empty()) return {};
    std::string root = folder.folder();
    std::string name = SlashedPath(path.rfind(root, 0) == 0 ? path.substr(root.size()) : path);
    // A temporary beside a file has a random tail ("account.ini.Ab12Cd", "x.ini.4321-0.tmp");
    // the table names it after the file.
    static const std::regex temporary(R"((.*)\.([A-Za-z0-9]{6}|[0-9]+-[0-9]+\.tmp)$)");
    std::smatch match;
    if (std::regex_match(name, match, temporary) && match[1].str().find('.') != std::string::npos)
        return match[1].str() + ".(temporary)";
    return name;
}

inline std::string Describe(const TempFolder& folder, const FileOperationSeen& seen) {
    std::string text = std::string(FileOperationName(seen.operation)) + " " + Relative(folder, seen.path);
    if (!seen.destination.empty()) text += " -> " + Relative(folder, seen.destination);
    return text;
}

inline std::optional<std::string> Contents(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return ReadBytes(path);
}

// "a old, b new, c GONE": each file's state; anything that is neither version is in capitals.
inline std::string StateOf(const FaultScenario& scenario, const TempFolder& folder, bool& whole) {
    std::string text;
    for (const auto& [name, file] : scenario.files(folder)) {
        std::optional<std::string> now = Contents(folder.root / name);
        const char* state = nullptr;
        if (now == file.after)
            state = now ? "new" : "none";
        else if (now == file.before)
            state = "old";
        else
            state = now ? "HALF" : "GONE";
        if (now != file.after && now != file.before) whole = false;
        if (!text.empty()) text += ", ";
        text += name + " " + state;
    }
    return text;
}

// Names in the folder that are neither a swept file nor allowed: debris such as a temporary.
inline std::vector<std::string> Debris(const FaultScenario& scenario, const TempFolder& folder) {
    std::vector<std::string> names;
    const std::map<std::string, SweptFile> files = scenario.files(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.root)) {
        if (entry.is_directory()) continue;
        std::string name = entry.path().lexically_relative(folder.root).generic_string();
        if (files.count(name) == 0 && !scenario.mayAlsoHold(name)) names.push_back(name);
    }
    return names;
}

inline void Prepare(const FaultScenario& scenario, TempFolder& folder) {
    for (const auto& [name, file] : scenario.files(folder))
        if (file.before) WriteBytes(folder.root / name, *file.before);
    if (scenario.arrange) scenario.arrange(folder);
}

struct FaultPoint {
    std::size_t index;
    std::string description;
    FileOperationSeen seen;
};

// One faulted run: the faults armed, the scenario acted, the rule asserted, then the retry
// asserted to bring every file to its new version. The row goes to rows; the operations met
// come back, described.
inline std::vector<FaultPoint> RunFaulted(const FaultScenario& scenario, const std::vector<ArmedFileFault>& faults,
                                          const std::vector<std::string>& descriptions,
                                          std::vector<std::string>& rows) {
    TempFolder folder("sweep");
    Prepare(scenario, folder);
    ArmFileFaults(faults);
    scenario.act(folder);
    std::vector<FileOperationSeen> seen = FileOperationsSeen();
    DisarmFileFaults();
    // Each armed operation must be reached and be the one named, or the table would lie.
    bool reached = true;
    for (std::size_t i = 0; i < faults.size(); ++i)
        reached = reached && seen.size() > faults[i].point && seen[faults[i].point].failed &&
                  Describe(folder, seen[faults[i].point]) == descriptions[i];
    bool whole = true;
    std::string left = StateOf(scenario, folder, whole);
    std::vector<std::string> debris = Debris(scenario, folder);
    for (const std::string& name : debris) left += ", +" + name;
    std::string broken = scenario.check ? scenario.check(folder) : std::string();
    if (!broken.empty()) left += ", " + broken;

    std::string point, operation, fault;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const char* then = i == 0 ? "" : ", then ";
        point += then + std::to_string(faults[i].point + 1);
        operation += then + descriptions[i];
        fault += then + std::string(FileFaultName(faults[i].fault));
    }
    std::string row = scenario.name + " | " + point + " | " + operation + " | " + fault + " | " + left;
    rows.push_back(row);
    EXPECT_TRUE(reached) << row;
    EXPECT_TRUE(whole) << row;
    EXPECT_TRUE(debris.empty()) << row;
    EXPECT_EQ(broken, "") << row;

    std::vector<FaultPoint> met;
    for (std::size_t i = 0; i < seen.size(); ++i) met.push_back({i, Describe(folder, seen[i]), seen[i]});

    (scenario.retry ? scenario.retry : scenario.act)(folder);
    for (const auto& [name, file] : scenario.files(folder))
        EXPECT_EQ(Contents(folder.root / name), file.after) << row << ", then a retry: " << name;
    return met;
}

}  // namespace fault_sweep_detail

// Sweeps the scenario; prints its table (scenario, point, operation, fault, what was left) and
// returns the rows, so a caller can assert on the points it expects to be reached.
// Every operation of the run without faults is struck by every fault that applies to it. A
// fault opens a way of its own (a copy after a failed move, the old copy going back): each
// operation on it that the run without faults never met is struck again, by a passing error
// or a full disk, with the first fault still armed. A second file held open at the same time
// is not swept: with the new copy and the old one both held, nothing can take the name until
// one of them is let go, and the next run's check puts the file in place.
inline std::vector<std::string> SweepFileFaults(const FaultScenario& scenario) {
    using namespace fault_sweep_detail;
    std::vector<FaultPoint> points;
    {
        TempFolder folder("sweep");
        Prepare(scenario, folder);
        CountFileOperations();
        scenario.act(folder);
        std::vector<FileOperationSeen> seen = FileOperationsSeen();
        DisarmFileFaults();
        for (std::size_t i = 0; i < seen.size(); ++i) points.push_back({i, Describe(folder, seen[i]), seen[i]});
        bool whole = true;
        std::string state = StateOf(scenario, folder, whole);
        EXPECT_TRUE(whole) << scenario.name << " without faults: " << state;
        for (const auto& [name, file] : scenario.files(folder))
            EXPECT_EQ(Contents(folder.root / name), file.after) << scenario.name << " without faults: " << name;
        EXPECT_EQ(Debris(scenario, folder), std::vector<std::string>{}) << scenario.name << " without faults";
        if (scenario.check) {
            EXPECT_EQ(scenario.check(folder), "") << scenario.name << " without faults";
        }
    }
    EXPECT_FALSE(points.empty()) << scenario.name << " passes no file operation";
    std::vector<std::string> plain;
    for (const FaultPoint& point : points) plain.push_back(point.description);

    std::vector<std::string> rows;
    for (const FaultPoint& point : points) {
        for (FileFault fault : {FileFault::Fails, FileFault::DiskFull, FileFault::HeldOpen}) {
            if (!FileFaultApplies(point.seen.operation, fault)) continue;
            if (fault == FileFault::HeldOpen && !point.seen.holdable) continue;
            std::vector<FaultPoint> met = RunFaulted(scenario, {{point.index, fault}}, {point.description}, rows);
            for (const FaultPoint& later : met) {
                if (later.index <= point.index || later.seen.failed) continue;
                if (std::find(plain.begin(), plain.end(), later.description) != plain.end()) continue;
                for (FileFault second : {FileFault::Fails, FileFault::DiskFull}) {
                    if (!FileFaultApplies(later.seen.operation, second)) continue;
                    if (second == FileFault::DiskFull && fault == FileFault::DiskFull) continue;
                    RunFaulted(scenario, {{point.index, fault}, {later.index, second}},
                               {point.description, later.description}, rows);
                }
            }
        }
    }
    std::cout << "scenario | point | operation | fault | what was left\n";
    for (const std::string& row : rows) std::cout << row << "\n";
    return rows;
}
