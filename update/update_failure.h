// Why a run failed, as a value the shell can reason about, and the one place each failure's
// sentence is written (errorText is made from the value and the file or path it names).
#pragma once

#include <cstdint>
#include <string>

// The verification failures' code, always in brackets at the end of a "nothing was installed" text.
inline constexpr const char* VerificationErrorCode = "EC:D0001";

enum class UpdateFailure {
    None,             // The run has not failed
    CantReachServer,  // The connection could not begin, or did not come up in time
    LostConnection,   // The server's side went away during the run
    ServerSilent,     // Nothing came for too long
    NoNewerGame,      // The list's version is empty (the run ends up to date, not failed)
    NotVerified,      // The signature is malformed or does not verify the list
    NoSignature,      // The list came but no signature after it
    OlderRelease,     // A validly signed release older than the one installed
    BrokenOnServer,   // A chunk without data: the server's copy of the file is broken
    Damaged,          // A downloaded file failed its quickHash
    NotSigned,        // A downloaded file is not the signed one
    FolderReadOnly,   // A staged file could not be created
    DiskFull,         // Writing a staged file failed
    NoDiskSpace,      // The download needs more than the game folder's disk has free
    CantReplace,      // The installation ran out of time on a file in use
};

// What kind of thing failed, for the footer's one word.
enum class FailureKind {
    None,          // Nothing failed
    Network,       // The server could not be reached or stopped answering
    Verification,  // What came was not what was signed (or the server's copy is broken)
    Disk,          // The game folder's disk refused a file
    FilesInUse,    // A file of the game could not be replaced
};

// A failure with what it names: the file's name (BrokenOnServer, Damaged, NotSigned,
// CantReplace) or the full staged path (FolderReadOnly, DiskFull); empty for the others.
// NoDiskSpace gives the two figures instead.
struct UpdateError {
    UpdateFailure reason = UpdateFailure::None;
    std::string subject;
    uint64_t needed = 0;     // NoDiskSpace: bytes the download needs
    uint64_t available = 0;  // NoDiskSpace: bytes free on the disk
};

// The sentence the player reads for a failure; "" for None.
std::string failureText(const UpdateError& error);
FailureKind failureKind(UpdateFailure reason);
// The failure says that the server cannot be reached right now.
bool saysServerUnreachable(UpdateFailure reason);
