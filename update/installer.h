// The installer: a finished run's staged files moved into the game folder, each replaced file
// first set aside as its ".old" copy (listed in "update-old.txt" once all are in), retried every
// 200 ms within a time budget; then the staging folder goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "update/signed_list.h"
#include "update/update_failure.h"

inline constexpr int InstallRetryMilliseconds = 200;  // Pause between attempts on a file that won't move

// Installs entries[i] for every i of installQueue, in order, into folder (not empty), retrying a
// file that cannot be replaced every InstallRetryMilliseconds (through sleepMilliseconds) until
// `seconds` (negative counts as 0) have passed on clock. An error with CantReplace and the
// entry's name when that runs out; no error otherwise.
UpdateError installStagedFiles(const std::string& folder, const std::vector<FileEntry>& entries,
                               const std::vector<uint64_t>& installQueue, double seconds, Clock& clock,
                               const std::function<void(int)>& sleepMilliseconds);
