// The part store: a file being downloaded, written at its chunks' offsets into a temporary file
// beside its staged path while its bytes in order go to the verifier as they come, so memory
// does not grow with size; a record beside it names the signed entry it belongs to, so a later run can go
// on with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "update/content_hash.h"
#include "update/update_messages.h"
#include "update/update_plan.h"
#include "update/verifier.h"

inline constexpr const char* PartFileSuffix = ".vantor-part";      // Temporary name beside the staged path
inline constexpr const char* PartRecordSuffix = ".vantor-resume";  // Its record: which signed entry it holds
inline constexpr size_t MaxFileNameBytes = 255;                    // Longest file name most file systems take
inline constexpr size_t HeldReadBytes = 256 * 1024;  // Taken-over bytes read per turn: about 0.3 ms of hashing

// The temporary file of a staged path: the staged path followed by ".vantor-part", or, when that
// name would be too long, the staged name's quickHash in hex followed by ".vantor-part" beside it.
std::filesystem::path partPathOf(const std::filesystem::path& staged);
// The record beside it, by the same rule with ".vantor-resume".
std::filesystem::path partRecordPathOf(const std::filesystem::path& staged);

// What a part file's record holds for a signed entry: "digest size name" as the signed text
// spells it (size the listed one).
std::string partRecordLine(const std::string& digest, uint64_t size, const std::string& name);
// Bytes an open with this record would take over from an earlier run: the length of the part
// file beside staged when the record there names the same entry and it is no longer than size;
// else 0. Links are never taken over.
uint64_t heldPartBytes(const std::filesystem::path& staged, uint64_t size, const std::string& record);
// The record that ties a part file to the signed entry of a list entry; "" when it is unsigned
// or of one chunk or less (such a file is never taken over).
std::string partRecordOf(SignedRelease& release, const FileEntry& entry);

// One file on its way into the staging folder. Its bytes in order go to a verifier as they are
// written; nothing reaches the staged name before the caller has the verifier's verdict and
// calls commit.
struct PartFile {
    std::filesystem::path stagedPath;  // Where the file goes once verified
    std::filesystem::path partPath;    // The temporary file beside it
    uint64_t size = 0;                 // The file's full size

    // Creates the staging folders and the temporary file, and begins the file (named tag) at
    // verifier, which must outlive it. With a record (partRecordLine) the file goes on from an
    // earlier run's when its record is the same (see heldPartBytes): its bytes are kept, to be
    // handed to the verifier first (passHeld), and the rest written after them; otherwise it
    // starts empty with the record written beside it. False when the file cannot be created.
    bool open(const std::filesystem::path& staged, const FileExpectation& expected, Verifier& verifier,
              uint64_t tag = 0, const std::string& record = {});
    // Bytes taken over from an earlier run at open (0 for a file that started empty).
    uint64_t heldBytes() const { return held; }
    // Taken-over bytes are still to be handed to the verifier; nothing may be written until they are.
    bool hashingHeldBytes() const { return heldLeft != 0; }
    // Writes data at offset (offset + data length is at most size). False on a write error.
    // Pieces in order go to the verifier at once.
    bool write(uint64_t offset, std::span<const uint8_t> data);
    // Reads up to maxBytes of the taken-over bytes and hands them to the verifier; the number
    // passed. Taken-over bytes that can no longer be read are dropped: the file starts again
    // empty (heldBytes is then 0).
    uint64_t passHeld(uint64_t maxBytes);
    // Hands what was written to the system, so it can be read back through another handle (a
    // chunk written earlier in the file copied to a later place). False on a write error.
    bool flush();
    // Closes the file and ends it at the verifier, whose verdict then follows. When every piece
    // came in order exactly once, the verifier has them already; else the file is begun there
    // again and read back whole. False when the file could not be flushed or read back.
    bool finish();
    // Renames the finished temporary file to the staged path, replacing what is there, and
    // deletes its record.
    bool commit();
    // Closes and deletes the temporary file and its record (a file that failed).
    void discard();
    // Closes the temporary file and leaves it, cut to the bytes that came in order from its
    // start, with its record for a later run (an interrupted download). A file without a
    // record, without such bytes or whose pieces came out of order is discarded instead.
    void suspend();
    bool isOpen() const { return stream.is_open(); }

private:
    std::filesystem::path recordPath;  // The record beside it; empty when it has none
    std::string recordText;            // What open was given for it
    std::fstream stream;
    Verifier* verifier = nullptr;
    FileExpectation expected;
    uint64_t tag = 0;
    uint64_t held = 0;                // Bytes taken over at open
    uint64_t heldLeft = 0;            // ... of them not yet passed to the verifier
    uint64_t receivedUpTo = 0;        // Pieces in order cover [0, receivedUpTo); the verifier has a prefix of it
    bool inOrder = true;              // Every piece so far started at receivedUpTo
    std::vector<uint8_t> readBuffer;  // Taken-over bytes on their way to the verifier
    bool startEmpty(const std::string& record);
};
