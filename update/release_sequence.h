// The rule against going back to an older release: the game folder's record of the highest
// signed sequence installed there, and whether a verified list's sequence may be installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The sequence recorded in folder + SequenceRecordName, or nothing when the folder has no record
// (or one that holds no plain decimal number, which a crash cannot leave: it is replaced whole).
// An empty folder has no record.
std::optional<uint64_t> readSequenceRecord(const std::string& folder);

// Raises the folder's record to sequence (never lowers it), replacing the file in one step.
// False when it cannot be written. An empty folder records nothing and gives true.
bool recordSequence(const std::string& folder, uint64_t sequence);

// A list signed with `offered` may be installed over a folder that recorded `recorded`: always
// when nothing is recorded, otherwise only with a sequence at least as high.
bool sequenceAllowed(std::optional<uint64_t> recorded, std::optional<uint64_t> offered);
