// Releases as vantor-release writes them and vantor-server serves them: the files under
// RELEASE_DIR/files/, their chunks and chunk lists under RELEASE_DIR/objects/, the list, the
// signed text and its signature beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/signed_list.h"

// Names inside a release folder (ReleaseFilesFolder: update/signed_list.h).
inline constexpr const char* ReleaseListName = "release-list.txt";
inline constexpr const char* ReleaseSignedTextName = "signed-list.txt";
inline constexpr const char* ReleaseSignatureName = "signed-list.sig";

inline constexpr uint64_t MaxReleaseFileSize = 0x7fffffffULL;  // Files must be below 2^31 bytes
inline constexpr size_t MaxReleaseFiles = 65535;
inline constexpr size_t MaxReleaseNameBytes = 255;

// One file found below a source folder.
struct SourceFile {
    std::string name;  // Relative, "/"-separated
    std::string path;  // Where it is on disk
    uint64_t size = 0;
};

// Why a name could never be accepted by the launcher, or empty when it is fine: empty,
// absolute, a drive, a ".." component, longer than 255 bytes, or a line break inside.
std::string ReleaseNameProblem(const std::string& name);

// Every regular file below folder, sorted by name bytes. Fails (error sentence naming the file)
// on a name the launcher refuses, a file of 2^31 bytes or more, or more than 65535 files.
std::string WalkSourceFolder(const std::string& folder, std::vector<SourceFile>& files);

// Progress of a long publish: files and bytes hashed so far, and their totals.
struct PublishProgress {
    size_t filesDone = 0, filesTotal = 0;
    uint64_t bytesDone = 0, bytesTotal = 0;
};

// Copies the source folder's files into releaseFolder/files/, hashing as it copies, stores their
// chunks and chunk lists under releaseFolder/objects/ (linked from the earlier release where it
// holds them already), and writes
// the list, the signed text and its Ed25519 signature. The signed text carries the release's
// sequence: `sequence` when given (it must be above the previous release's), else one more than
// the previous release's (1 for the first). releaseFolder must be new, empty or hold an earlier
// release; an earlier release is replaced only once the new one is complete beside it.
// `progress` (may be empty) is called now and then. `mirrors` are base URLs of HTTP servers that
// serve the release folder as it is, signed as "mirror " lines (each must pass isMirrorUrl).
// Returns an error sentence or empty; on success *published (when given) holds the sequence
// written.
std::string PublishRelease(const std::string& sourceFolder, const std::string& releaseFolder,
                           const std::string& version, std::optional<uint64_t> sequence,
                           const std::vector<uint8_t>& signingSecretKey,
                           const std::function<void(const PublishProgress&)>& progress, uint64_t* published = nullptr,
                           const std::vector<std::string>& mirrors = {});

// A release read back for serving or checking.
struct LoadedRelease {
    SignedFileList list;  // Every file, in the release's order
    std::string signedText;
    std::vector<uint8_t> signature;  // 64 bytes
    std::string filesFolder;         // releaseFolder/files/
    std::string folder;              // releaseFolder, with a slash at its end (objects lie below it)
};

// Reads the list, the signed text and the signature, and checks that every listed file exists
// with its listed size (contents are not hashed here). Returns an error sentence or empty.
std::string LoadRelease(const std::string& releaseFolder, LoadedRelease& release);
