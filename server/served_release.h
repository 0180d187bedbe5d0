// A release as the update service serves it: loaded and checked whole (signature, sizes,
// digests), its messages encoded once and every file held open. Immutable once loaded and
// shared by shared_ptr: a download keeps the release it began with, files and all, however
// the folder changes, until its last reader lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/read_only_file.h"
#include "server/release_files.h"

struct ServedRelease {
    LoadedRelease release;                              // The list, the signed text and its signature
    uint64_t sequence = 0;                              // The signed text's sequence (0 when it carries none)
    std::vector<uint8_t> listMessage;                   // The UpdateList, encoded once
    std::vector<uint8_t> signatureMessage;              // The ListSignature, encoded once
    std::unordered_map<std::string, size_t> fileIndex;  // Release name -> entry index
    std::vector<ReadOnlyFile> files;                    // One per entry, in the list's order

    const std::vector<FileEntry>& entries() const { return release.list.entries; }
    // Reads `length` bytes of the entry's file at `offset`, from any thread; false when they
    // cannot all be read.
    bool read(size_t entry, uint64_t offset, uint8_t* out, size_t length) const;
};

// Loads the release in `folder` and checks it the way the launcher will: the signature over the
// signed text with the update-signing key `publicKeyHex` (64 hex characters), the list against
// the signed text, every file opened and hashed (its size, quickHash and digest) from the very
// handle it will be served from, and the chunk objects of every file that has a chunk list.
// `progress` (may be empty) is called now and then. Once `cancel` (may be null) is true, the
// load stops between two pieces with LoadCancelledText. Returns an error sentence naming what
// is wrong, or empty with `out` set.
inline constexpr const char* LoadCancelledText = "The load was stopped";
std::string LoadServedRelease(const std::string& folder, const std::string& publicKeyHex,
                              const std::function<void(const PublishProgress&)>& progress,
                              std::shared_ptr<const ServedRelease>& out, const std::atomic<bool>* cancel = nullptr);

// Checks a release the way the launcher does (LoadServedRelease), and that the launcher keeps
// every name of its list. Returns an error sentence naming what is wrong, or empty.
std::string VerifyRelease(const std::string& releaseFolder, const std::string& publicKeyHex,
                          const std::function<void(const PublishProgress&)>& progress);
