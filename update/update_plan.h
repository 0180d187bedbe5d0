// What a run knows once its list is verified (SignedRelease), and what the local check makes of
// it for the folder (UpdatePlan): the files to fetch, the files to install, what is held already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/signed_list.h"

// The run's list and the signed lines that vouch for it.
struct SignedRelease {
    SignedFileList list;                     // The kept list; list.version is empty until it came
    bool verified = false;                   // A ListSignature was verified for it
    std::vector<SignedEntry> signedEntries;  // The verified signed text's file lines
    SignedEntryIndex index;                  // Finds signedEntries by name
    std::optional<uint64_t> sequence;        // The verified signed text's sequence
    std::vector<std::string> mirrors;        // The verified signed text's mirror URLs

    // The signed line of a listed name, or nullptr.
    const SignedEntry* signedEntryOf(const std::string& name) { return index.find(signedEntries, name); }
};

// The local check's result, in list order.
struct UpdatePlan {
    std::vector<uint64_t> downloadQueue;  // Entries to fetch
    std::vector<uint64_t> installQueue;   // Entries verified in the staging folder (the download adds to it)
    uint64_t heldTotal = 0;               // Bytes earlier runs left in part files of downloadQueue

    // Bytes still to fetch for downloadQueue (entries: the list's): their sizes less what part
    // files already hold. What the download takes on the disk, and its total.
    uint64_t bytesToFetch(const std::vector<FileEntry>& entries) const {
        uint64_t total = 0;
        for (uint64_t index : downloadQueue) total += entries[index].size;
        return total - (heldTotal < total ? heldTotal : total);
    }
};
