// The file list a run keeps (SignedFileList, FileEntry), the filter applied when it arrives
// (keepEntry), the signed text's format and its Ed25519 verification against the list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Where a release folder holds the listed files, each under its name as the list spells it (so
// a mirror serving the folder serves BASE/files/NAME).
inline constexpr const char* ReleaseFilesFolder = "files";

// One file of the server's list.
struct FileEntry {
    std::string name;        // Relative path inside the game folder as the server spells it (0..255 bytes)
    uint32_t size = 0;       // Length in bytes
    uint64_t quickHash = 0;  // The file's quickHash (unsigned: it detects damage, it proves nothing)
};

// The list as one run keeps it: entries in the server's order, referred to by index.
struct SignedFileList {
    uint16_t listTag = 1;            // As received; carries no meaning for the launcher
    std::string version;             // Empty until a list arrives; an empty version means "no newer game"
    std::vector<FileEntry> entries;  // Only the entries that passed keepEntry
};

// One file line of the signed text: "digest size name".
struct SignedEntry {
    std::string digest;          // The bytes before the first space; matches only the exact lowercase hex digest
    int32_t size = 0;            // Decimal, clamped to the 32-bit signed range
    std::string name;            // Everything after the second space; may be empty or hold spaces
    std::string chunkList = {};  // The digest of the file's chunk list: a "chunks " line (one space, 64
                                 // lowercase hex digits) right after the file line; empty when none
};

// The signed text read into its version line and its file lines.
struct SignedText {
    std::string signedVersion;               // The last "version " line's rest; empty when none
    std::optional<uint64_t> signedSequence;  // The last well-formed "sequence " line's number
    std::vector<SignedEntry> entries;        // File lines in text order
    std::vector<std::string> mirrors;        // The "mirror " lines' URLs in text order (see isMirrorUrl)
};

// Whether url may stand on a "mirror " line: "http://" or "https://" (lowercase) and a host, at
// most 2000 bytes, no space, no control byte and no byte above 126. A release folder served as
// it is by a static HTTP server at such a base URL is a mirror of it.
bool isMirrorUrl(std::string_view url);

// The game folder's record of the highest release sequence installed there. A release never
// names it (keepEntry drops it), so no release can lower or remove it.
inline constexpr const char* SequenceRecordName = "update-sequence.txt";

// Whether a listed name is taken into the run: never an empty name, one starting with "/" or
// "\", one with a drive ("C:..."), one with a ".." component ("/" and "\" both separate; also
// "..." or ".. ", which Windows reads as ".."), one holding a NUL byte, one that is or lies in
// the staging folder "update", or one that is or lies in the sequence record (any case); otherwise kept when onlyNames is empty or holds it and
// leaveOutNames does not (exact bytes).
bool keepEntry(std::string_view name, const std::vector<std::string>& onlyNames,
               const std::vector<std::string>& leaveOutNames);

// Splits the text into lines at "\n" (a carriage return stays part of its line) and reads the
// "version " lines, the "sequence " lines (one space, then 1 to 20 decimal digits that fit in
// 64 bits, nothing else), the "mirror " lines (one space, then a URL isMirrorUrl accepts), the
// file lines and the "chunks " line that may follow each; any other line is ignored. Lines of
// one space are never file lines, so readers that predate the "sequence ", "chunks " and
// "mirror " lines pass over them.
SignedText readSignedText(std::string_view text);

// The signed text for a version and its files, in the format readSignedText reads: the line
// "version " + version, the line "sequence " + sequence when there is one, then one
// "digest size name" line per file, each followed by "chunks " + its chunk list's digest when it
// has one, every line ending in "\n". The "mirror " + URL lines, one per mirror, come after the
// sequence line and before the file lines; every URL must pass isMirrorUrl.
std::string formatSignedText(std::string_view version, std::optional<uint64_t> sequence,
                             const std::vector<SignedEntry>& entries, const std::vector<std::string>& mirrors = {});

// Verifies the Ed25519 signature (exactly 64 bytes) over the whole text with the public key
// given as 64 hex characters, then requires the text's version to equal list.version and every
// entry of the list to be named in the text (first line of a name counts) with the same size.
// On success signedEntries holds the text's file lines and, when given, *sequence the text's
// sequence, *index an index of signedEntries (built anyway, so no caller builds it twice) and
// *mirrors the text's mirror URLs; on any failure signedEntries and *mirrors are left empty and
// *sequence unset.
class SignedEntryIndex;
bool verifySignedList(std::string_view text, std::span<const uint8_t> signature, std::string_view keyHex,
                      const SignedFileList& list, std::vector<SignedEntry>& signedEntries,
                      std::optional<uint64_t>* sequence = nullptr, SignedEntryIndex* index = nullptr,
                      std::vector<std::string>* mirrors = nullptr);

// The update-signing public key this build trusts, as 64 lowercase hex characters.
std::string_view UpdateSigningKey();

// The first signed entry whose name equals name byte for byte, or nullptr.
const SignedEntry* findSignedEntry(const std::vector<SignedEntry>& entries, std::string_view name);

// findSignedEntry for many names: a list of ten thousand files would otherwise be searched ten
// thousand times. The index is built on the first look into a vector and built again whenever
// that vector is another one or has another length; a hit is confirmed against the entries.
class SignedEntryIndex {
public:
    const SignedEntry* find(const std::vector<SignedEntry>& entries, std::string_view name);
    void clear();

private:
    std::unordered_map<std::string, size_t> firstByName;
    const SignedEntry* builtFor = nullptr;
    size_t builtSize = 0;
};
