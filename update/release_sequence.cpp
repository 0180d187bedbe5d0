// The sequence record of a game folder: one decimal number and a line end, replaced whole.
#include "update/release_sequence.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/files.h"
#include "update/signed_list.h"

namespace {

// Reads a game folder's stored release number, raises it, and decides whether an offered release
// may go over the installed one. recordSequence consults readSequenceRecord first, so a valid
// record is rewritten only by a higher number; sequenceAllowed touches no file and compares values
// its caller supplies.
constexpr size_t MaxRecordBytes = 64;  // A number and its line end; anything longer is no record

std::string recordPathOf(const std::string& folder) { return NarrowPath(NativePath(folder) / SequenceRecordName); }

}  // namespace

std::optional<uint64_t> readSequenceRecord(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::ifstream in(NativePath(recordPathOf(folder)), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    // The spare byte exposes an overlong file: reading 65 bytes proves it holds more than 64.
    char bytes[MaxRecordBytes + 1];
    in.read(bytes, sizeof bytes);
    size_t length = static_cast<size_t>(in.gcount());
    if (length > MaxRecordBytes) return std::nullopt;
    while (length > 0 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r')) --length;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(bytes, bytes + length, value);
    // Parsing stops at the first non-digit, so "12x" yields 12 but ends short of the length and is
    // refused.
    if (length == 0 || error != std::errc() || end != bytes + length) return std::nullopt;
    return value;
}

bool recordSequence(const std::string& folder, uint64_t sequence) {
    if (folder.empty()) return true;
    std::optional<uint64_t> recorded = readSequenceRecord(folder);
    if (recorded && *recorded >= sequence) return true;
    std::error_code error;
    return ReplaceFileContents(recordPathOf(folder), std::to_string(sequence) + "\n", false, error);
}

bool sequenceAllowed(std::optional<uint64_t> recorded, std::optional<uint64_t> offered) {
    if (!recorded) return true;
    // With 7 recorded, 7 and 8 pass; 6 and a missing sequence do not.
    return offered && *offered >= *recorded;
}
