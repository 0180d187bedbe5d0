// Loading a release for serving: read the folder, check the signature, then open and hash every
// file through the handle that will serve it, so what was checked is what players get even when
// the folder is replaced a moment later.
#include "server/served_release.h"

#include "server/release_objects.h"
#include "update/content_hash.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

#include <algorithm>
#include <span>

namespace {

// Turns a release folder into a ServedRelease that is no longer changed once handed out.
// LoadServedRelease works in a fixed order: the signature over the list first, then each file's
// size, both hashes and chunk objects, and last the encoded messages and the name index.
// VerifyRelease runs the same load and adds a check of the names. The buffer size below is
// 1,048,576 bytes, the largest piece read between two looks at the cancel flag in the hashing
// loop.
constexpr size_t HashBufferBytes = 1 << 20;

}  // namespace

// Only the entry index is checked here; offset and length go to readAt as they are.
bool ServedRelease::read(size_t entry, uint64_t offset, uint8_t* out, size_t length) const {
    if (entry >= files.size()) return false;
    return files[entry].readAt(offset, out, length);
}

std::string LoadServedRelease(const std::string& folder, const std::string& publicKeyHex,
                              const std::function<void(const PublishProgress&)>& progress,
                              std::shared_ptr<const ServedRelease>& out, const std::atomic<bool>* cancel) {
    // Filled through a local pointer and moved to out at the very end, so a failed or cancelled
    // load leaves the caller's pointer as it was.
    auto served = std::make_shared<ServedRelease>();
    std::string err = LoadRelease(folder, served->release);
    if (!err.empty()) return err;
    const LoadedRelease& r = served->release;
    std::vector<SignedEntry> signedEntries;
    std::optional<uint64_t> sequence;
    SignedEntryIndex index;
    if (!verifySignedList(r.signedText, r.signature, publicKeyHex, r.list, signedEntries, &sequence, &index))
        return "The signature doesn't match the release list with this public key";
    // A signed text without a sequence counts as 0, which ReloadRelease never finds above the
    // served one.
    served->sequence = sequence.value_or(0);

    PublishProgress p;
    p.filesTotal = r.list.entries.size();
    for (const FileEntry& e : r.list.entries) p.bytesTotal += e.size;
    if (progress) progress(p);
    served->files.reserve(r.list.entries.size());
    std::vector<uint8_t> buffer(HashBufferBytes);
    for (const FileEntry& e : r.list.entries) {
        const std::string path = r.filesFolder + e.name;
        ReadOnlyFile file;
        std::string why;
        if (!file.open(path, why)) return "Couldn't open " + path + " (" + why + ")";
        if (file.size() != static_cast<int64_t>(e.size)) return path + " doesn't have its listed size";
        QuickHasher quick;
        DigestHasher digest;
        // An empty file never enters the loop below, so the flag is looked at here as well.
        if (cancel && cancel->load()) return LoadCancelledText;
        for (uint64_t at = 0; at < e.size;) {
            if (cancel && cancel->load()) return LoadCancelledText;
            // The last piece is cut to what remains: a file of 2,500,000 bytes is read as
            // 1,048,576, 1,048,576 and 402,848.
            size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), e.size - at));
            if (!file.readAt(at, buffer.data(), n)) return "Couldn't read " + path + " to its end";
            std::span<const uint8_t> piece(buffer.data(), n);
            quick.add(piece);
            digest.add(piece);
            at += n;
            p.bytesDone += n;
            if (progress) progress(p);
        }
        if (quick.value != e.quickHash) return path + " doesn't match its quick hash in the list";
        // A null result means that the signed text has no entry for this name; it is refused like
        // a wrong digest.
        const SignedEntry* s = index.find(signedEntries, e.name);
        if (!s || s->digest != digest.finish()) return path + " doesn't match its signed digest";
        // A file without a chunk list is accepted on its whole-file digest alone.
        if (!s->chunkList.empty()) {
            err = VerifyFileObjects(folder, e.name, e.size, s->digest, s->chunkList);
            if (!err.empty()) return err;
        }
        // Pushed in list order, so files[i] belongs to entries()[i]; read and fileIndex both rely
        // on this shared index.
        served->files.push_back(std::move(file));
        ++p.filesDone;
        if (progress) progress(p);
    }

    served->listMessage = encodeUpdateList(r.list);
    served->signatureMessage = encodeListSignature(r.signedText, r.signature);
    for (size_t i = 0; i < r.list.entries.size(); ++i) served->fileIndex.emplace(r.list.entries[i].name, i);
    out = std::move(served);
    return "";
}

// Passes no cancel flag, so it runs to the end or to the first error. The loaded release is local,
// and its open files are let go on return.
std::string VerifyRelease(const std::string& releaseFolder, const std::string& publicKeyHex,
                          const std::function<void(const PublishProgress&)>& progress) {
    std::shared_ptr<const ServedRelease> release;
    std::string err = LoadServedRelease(releaseFolder, publicKeyHex, progress, release);
    if (!err.empty()) return err;
    for (const FileEntry& e : release->entries())
        if (!keepEntry(e.name, {}, {})) return "The launcher would drop " + e.name;
    return "";
}
