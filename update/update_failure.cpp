// The updater's failure sentences, each written here once.
#include "update/update_failure.h"

#include "platform/byte_text.h"

namespace {

// Turns the reason a run failed into the sentence the player reads and into a coarser kind.
// failureText builds the sentence from the error's value, adding the subject or the disk figures
// where the reason has them; failureKind sorts the same reasons into groups, and
// saysServerUnreachable asks about one of those groups. The functions keep no state, so their
// order of call doesn't matter. The bracketed code is joined on here, so the four sentences that
// end with it can't drift apart.
std::string nothingInstalled() { return std::string("nothing was installed [") + VerificationErrorCode + "]"; }

}  // namespace

std::string failureText(const UpdateError& error) {
    const std::string& subject = error.subject;
    switch (error.reason) {
    case UpdateFailure::None: return {};
    case UpdateFailure::CantReachServer: return "Can't reach the server";
    case UpdateFailure::LostConnection: return "Lost the connection to the server";
    case UpdateFailure::ServerSilent: return "The server stopped answering";
    case UpdateFailure::NoNewerGame: return "The server has no newer game";
    case UpdateFailure::NotVerified: return "The update couldn't be verified: " + nothingInstalled();
    case UpdateFailure::NoSignature:
        return "The update couldn't be verified (no signature came): " + nothingInstalled();
    case UpdateFailure::OlderRelease:
        return "The server offered an older release than the one installed: " + nothingInstalled();
    // This sentence and the next ask for another try and carry no code, though failureKind counts
    // both as Verification.
    case UpdateFailure::BrokenOnServer: return "The server's copy of " + subject + " is broken: try again later";
    case UpdateFailure::Damaged: return "A downloaded file was damaged (" + subject + "): try again";
    case UpdateFailure::NotSigned:
        return "A downloaded file isn't the signed one (" + subject + "): " + nothingInstalled();
    case UpdateFailure::FolderReadOnly: return "Couldn't write " + subject + " (is the folder read-only?)";
    case UpdateFailure::DiskFull: return "Couldn't write " + subject + " (is the disk full?)";
    case UpdateFailure::NoDiskSpace:
        return "Not enough disk space: " + FormatMegabytes(error.needed) + " needed, " +
               FormatMegabytes(error.available) + " free";
    case UpdateFailure::CantReplace: return "Couldn't replace " + subject + ": close Vantor and try again";
    }
    // The switch has no default, so a compiler that warns of unhandled enum values can name a
    // newly added reason. A value outside the enum ends here with an empty text.
    return {};
}

FailureKind failureKind(UpdateFailure reason) {
    switch (reason) {
    case UpdateFailure::None:
    // NoNewerGame has a sentence in failureText but counts as no failure, so a non-empty text
    // alone doesn't mean that something failed.
    case UpdateFailure::NoNewerGame: return FailureKind::None;
    case UpdateFailure::CantReachServer:
    case UpdateFailure::LostConnection:
    case UpdateFailure::ServerSilent: return FailureKind::Network;
    case UpdateFailure::NotVerified:
    case UpdateFailure::NoSignature:
    case UpdateFailure::OlderRelease:
    case UpdateFailure::BrokenOnServer:
    case UpdateFailure::Damaged:
    case UpdateFailure::NotSigned: return FailureKind::Verification;
    case UpdateFailure::FolderReadOnly:
    case UpdateFailure::DiskFull:
    case UpdateFailure::NoDiskSpace: return FailureKind::Disk;
    case UpdateFailure::CantReplace: return FailureKind::FilesInUse;
    }
    return FailureKind::None;
}

bool saysServerUnreachable(UpdateFailure reason) { return failureKind(reason) == FailureKind::Network; }
