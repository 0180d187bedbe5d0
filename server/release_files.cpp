// Release folders: walking a source tree, publishing (copy, hash, sign) and reading back.
#include "server/release_files.h"

#include "net/secure_channel.h"
#include "platform/files.h"
#include "server/key_files.h"
#include "server/release_objects.h"
#include "update/content_hash.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Turns a folder of files into a signed release on disk, and reads such a release back into
// memory. Publishing checks its arguments, walks the source into a sorted list, settles the
// sequence from the release already in place, writes the new release to a folder and, when
// replacing, swaps that folder in. Loading parses the list line by line and holds each entry
// against the file on disk. Both directions share the same rules for names and sizes, and errors
// travel up as sentences, with an empty string for success.
constexpr const char* ListHeader = "vantor release list 1";
constexpr size_t CopyBufferBytes = 1 << 20;

// An empty folder stays empty: adding a slash would turn the current folder into the root.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// A failed open leaves the stream in a failed state, so the single test at the end covers opening,
// writing and the flush done by close. Testing before close would miss a disk that fills up during
// that flush.
bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Binary mode keeps the bytes as they are on disk, which the signed text needs because its
// signature covers exact bytes.
bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    return true;
}

}  // namespace

// Returns a phrase that callers put after their own "can't accept ...: ", or empty when the name
// will do. Publishing and loading both call it, so a change here affects which existing releases
// still load.
std::string ReleaseNameProblem(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (name.size() > MaxReleaseNameBytes) return "a name longer than 255 bytes";
    // The list holds one entry per line, so a line break would split an entry in two.
    if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) return "a line break in the name";
    if (name[0] == '/' || name[0] == '\\') return "an absolute name";
    if (name.size() >= 2 && name[1] == ':') return "a drive in the name";
    size_t start = 0;
    // Compares whole components, with either slash as separator. "a/../b" gives "a" at 0 to 1,
    // then ".." at 2 to 4, and is refused, while "a/..b" passes. After the last component start
    // becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return "a \"..\" component";
        start = end + 1;
    }
    return "";
}

std::string WalkSourceFolder(const std::string& folder, std::vector<SourceFile>& files) {
    files.clear();
    std::error_code ec;
    fs::path root(folder);
    if (!fs::is_directory(root, ec)) return "The source folder " + folder + " doesn't exist";
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return "Couldn't read the source folder " + folder;
    for (; it != end; it.increment(ec)) {
        if (ec) return "Couldn't read " + it->path().string();
        // Looks at the entry itself without following it, so a link to a regular file counts as a
        // link and is skipped.
        fs::file_status st = it->symlink_status(ec);
        if (!fs::is_regular_file(st)) continue;  // folders are walked; links and devices are not release files
        // Names are relative to the root with forward slashes: "src/data/a.pak" under "src"
        // becomes "data/a.pak".
        std::string name = it->path().lexically_relative(root).generic_string();
        std::string problem = ReleaseNameProblem(name);
        if (!problem.empty()) return "The launcher can't accept " + it->path().string() + ": " + problem;
        uint64_t size = fs::file_size(it->path(), ec);
        if (ec) return "Couldn't read the size of " + it->path().string();
        if (size > MaxReleaseFileSize)
            return "The launcher can't accept " + it->path().string() + ": it is 2 GiB or larger";
        files.push_back({name, it->path().string(), size});
        // Tested after the push, so exactly MaxReleaseFiles files pass and one more ends the walk.
        if (files.size() > MaxReleaseFiles) return "A release holds at most 65535 files; " + folder + " has more";
    }
    // Directory iteration has no fixed order; sorting gives the same files the same order in the
    // list and in the signed text.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return "";
}

namespace {

// The sequence of the release already in folder: 0 when it signed none. False when the folder
// holds something that is not a release.
bool PreviousSequence(const std::string& folder, uint64_t& sequence) {
    std::string text;
    std::error_code ec;
    // The signed text marks a folder as a release. Without it PublishRelease refuses to go on, so
    // an unrelated folder is not swapped out and deleted.
    if (!fs::is_regular_file(WithSlash(folder) + ReleaseSignedTextName, ec)) return false;
    if (!ReadWhole(WithSlash(folder) + ReleaseSignedTextName, text)) return false;
    sequence = readSignedText(text).signedSequence.value_or(0);
    return true;
}

// Copies each file and hashes the same bytes as they pass, so the hashes describe the copy even if
// the source changes later. It returns at the first error and leaves what it wrote; cleaning up is
// the caller's part.
std::string WriteRelease(const std::vector<SourceFile>& files, const std::string& releaseFolder,
                         const std::string& previousFolder, const std::string& version, uint64_t sequence,
                         const std::vector<std::string>& mirrors, const std::vector<uint8_t>& signingSecretKey,
                         const std::function<void(const PublishProgress&)>& progress) {
    std::error_code ec;
    std::string base = WithSlash(releaseFolder);
    std::string filesFolder = base + ReleaseFilesFolder + "/";
    fs::create_directories(filesFolder, ec);
    if (ec) return "Couldn't create " + filesFolder;

    PublishProgress p;
    p.filesTotal = files.size();
    for (const SourceFile& f : files) p.bytesTotal += f.size;
    if (progress) progress(p);

    SignedFileList list;
    list.listTag = 1;
    list.version = version;
    std::vector<SignedEntry> signedEntries;
    std::vector<uint8_t> buffer(CopyBufferBytes);
    ReleaseObjectWriter objects(releaseFolder, previousFolder);
    for (const SourceFile& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        if (!in) return "Couldn't read " + f.path;
        std::string target = filesFolder + f.name;
        // A failure here is not tested because it shows up as the failed open that follows.
        fs::create_directories(fs::path(target).parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return "Couldn't write " + target;
        QuickHasher quick;
        DigestHasher digest;
        uint64_t copied = 0;
        // The last, short read also sets the stream's fail state, so the byte count decides
        // whether there is data. A file of 2.5 MiB gives pieces of 1048576, 1048576 and 524288
        // bytes; one of exactly 1 MiB gives a full piece, then a count of 0.
        while (in) {
            in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
            std::streamsize n = in.gcount();
            if (n <= 0) break;
            std::span<const uint8_t> piece(buffer.data(), static_cast<size_t>(n));
            quick.add(piece);
            digest.add(piece);
            out.write(reinterpret_cast<const char*>(buffer.data()), n);
            copied += static_cast<uint64_t>(n);
            p.bytesDone += static_cast<uint64_t>(n);
            if (progress) progress(p);
        }
        // Tests bad() alone, since reaching the end of the file sets the fail bit too.
        if (in.bad()) return "Couldn't read " + f.path;
        // Closing flushes the copy, which must be complete on disk before StoreFileObjects opens
        // it by its path.
        out.close();
        if (!out) return "Couldn't write " + target + " (is the disk full?)";
        if (copied != f.size) return f.path + " changed while it was published";
        if (copied > MaxReleaseFileSize) return "The launcher can't accept " + f.path + ": it is 2 GiB or larger";
        // The copy is cut into its chunks as well, for launchers that fetch only what changed.
        ChunkDigest chunkList{};
        std::string stored = StoreFileObjects(objects, target, chunkList);
        if (!stored.empty()) return stored;
        list.entries.push_back({f.name, static_cast<uint32_t>(copied), quick.value});
        // The size limit tested above is what lets the byte count fit this signed 32-bit field.
        signedEntries.push_back({digest.finish(), static_cast<int32_t>(copied), f.name, chunkDigestHex(chunkList)});
        ++p.filesDone;
        if (progress) progress(p);
    }

    // The signature covers exactly these bytes, so the text must reach the disk unchanged after
    // signing.
    std::string text = formatSignedText(version, sequence, signedEntries, mirrors);
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         signingSecretKey.data());

    std::string listText = std::string(ListHeader) + "\nversion " + version + "\n";
    char line[64];
    for (const FileEntry& e : list.entries) {
        // The name is appended outside this buffer because it may be long; the rest needs at most
        // 28 characters. Size 1234 and hash 0xab give "1234 00000000000000ab ", and LoadRelease
        // insists on the 16 digits.
        snprintf(line, sizeof line, "%" PRIu32 " %016" PRIx64 " ", e.size, e.quickHash);
        listText += line + e.name + "\n";
    }
    if (!WriteWhole(base + ReleaseSignedTextName, text)) return "Couldn't write " + base + ReleaseSignedTextName;
    if (!WriteWhole(base + ReleaseSignatureName, HexOf(signature.data(), signature.size()) + "\n"))
        return "Couldn't write " + base + ReleaseSignatureName;
    // The list goes last: a release without it is visibly unfinished.
    if (!WriteWhole(base + ReleaseListName, listText)) return "Couldn't write " + base + ReleaseListName;
    return "";
}

// The added slashes make the prefix test stop at a component: "/a/src-out/" does not start with
// "/a/src/". A folder counts as inside itself. weakly_canonical also copes with folders that don't
// exist yet.
bool Inside(const std::string& folder, const std::string& root) {
    std::error_code e1, e2;
    fs::path a = fs::weakly_canonical(root, e1), b = fs::weakly_canonical(folder, e2);
    std::string as = a.generic_string() + "/", bs = b.generic_string() + "/";
    return bs.compare(0, as.size(), as) == 0;
}

}  // namespace

// Arguments, source, sequence and folder placement are checked before anything is written or
// removed, so a refusal there leaves the disk as it was.
std::string PublishRelease(const std::string& sourceFolder, const std::string& releaseFolder,
                           const std::string& version, std::optional<uint64_t> sequence,
                           const std::vector<uint8_t>& signingSecretKey,
                           const std::function<void(const PublishProgress&)>& progress, uint64_t* published,
                           const std::vector<std::string>& mirrors) {
    if (!ensureSodium()) return CryptoStartFailedText;
    if (version.empty()) return "The version must not be empty";
    if (version.size() > 255) return "The version must be at most 255 bytes";
    if (version.find('\n') != std::string::npos || version.find('\r') != std::string::npos)
        return "The version must not hold a line break";
    // crypto_sign_detached gets only a pointer to the key and would read past the end of a shorter
    // one.
    if (signingSecretKey.size() != crypto_sign_SECRETKEYBYTES)
        return "The signing key must be a 64-byte Ed25519 secret";
    // 0 stands for an earlier release that signed no sequence.
    if (sequence && *sequence == 0) return "The sequence must be 1 or more";
    for (const std::string& mirror : mirrors)
        if (!isMirrorUrl(mirror))
            return "The mirror \"" + mirror +
                   "\" must be an http:// or https:// URL with a host and no spaces or control characters";
    std::vector<SourceFile> files;
    std::string err = WalkSourceFolder(sourceFolder, files);
    if (!err.empty()) return err;

    // Launchers refuse a release whose sequence is below the highest they installed, so each
    // release must count above the one it replaces.
    std::error_code ec;
    // Suffixes are added to this name later: "out/" would give "out/.publishing", a folder within
    // the release instead of beside it.
    std::string folder = releaseFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // An existing but empty folder counts as new and is written directly.
    bool replacing = fs::exists(folder, ec) && !fs::is_empty(folder, ec);
    uint64_t previous = 0;
    if (replacing && !PreviousSequence(folder, previous))
        return "The release folder " + releaseFolder + " must be new, empty or hold an earlier release";
    uint64_t next = 0;
    if (sequence) {
        // Equal is refused too: over a release with sequence 7, 7 fails and 8 passes.
        if (replacing && *sequence <= previous)
            return "The sequence " + std::to_string(*sequence) + " must be above " + std::to_string(previous) +
                   ", the sequence of the release in " + releaseFolder +
                   ": launchers that installed it would refuse this one";
        next = *sequence;
    } else {
        // Adding 1 to the highest value would wrap to 0. With no earlier release the first
        // sequence is 1.
        if (previous == UINT64_MAX) return "The release in " + releaseFolder + " has the highest sequence there is";
        next = previous + 1;
    }

    // An earlier release keeps being whole until the new one is: the new one is written beside
    // it and takes its place by two renames.
    std::string writeFolder = replacing ? folder + ".publishing" : folder;
    // Output inside the source would be picked up as source files by the next publish. The write
    // folder needs its own test: with the source in "out.publishing" and the release in "out", the
    // removal below would delete the source.
    if (Inside(folder, sourceFolder) || Inside(writeFolder, sourceFolder))
        return "The release folder must not lie inside the source folder";
    if (replacing) {
        // Clears what an interrupted run left, so stale files can't end up in the new release.
        fs::remove_all(writeFolder, ec);
        if (ec) return "Couldn't remove the unfinished " + writeFolder;
    }
    err = WriteRelease(files, writeFolder, replacing ? folder : std::string(), version, next, mirrors, signingSecretKey,
                       progress);
    if (!err.empty()) {
        if (replacing) fs::remove_all(writeFolder, ec);
        return err;
    }
    if (replacing) {
        // One exchange puts the new release in place: a server watching the folder, or a reader
        // opening any of its files, meets the old release or the new one, whole, never a mix
        // and never a missing folder. Where the system cannot exchange, two renames do, with a
        // moment in between where the folder is missing.
        if (ExchangePaths(writeFolder, folder, ec)) {
            fs::remove_all(writeFolder, ec);  // now the earlier release; a server may still hold its files open
        } else {
            std::string previousFolder = folder + ".previous";
            // A leftover folder of this name would make the rename below fail, as a folder can't
            // replace one that isn't empty.
            fs::remove_all(previousFolder, ec);
            fs::rename(folder, previousFolder, ec);
            if (ec) {
                fs::remove_all(writeFolder, ec);
                return "Couldn't move the earlier release in " + releaseFolder + " aside";
            }
            fs::rename(writeFolder, folder, ec);
            if (ec) {
                // Puts the earlier release back under its name. The separate error code keeps this
                // attempt apart from the failure being reported.
                std::error_code back;
                fs::rename(previousFolder, folder, back);
                fs::remove_all(writeFolder, back);
                return "Couldn't put the new release in place of " + releaseFolder;
            }
            fs::remove_all(previousFolder, ec);
        }
    }
    // Set on success only; on an error the caller's value stays untouched.
    if (published) *published = next;
    return "";
}

// Fills the release as it goes, so after an error it may be half filled and only an empty result
// makes it usable. The signature is decoded here, not checked against the signed text.
std::string LoadRelease(const std::string& releaseFolder, LoadedRelease& release) {
    release = LoadedRelease();
    std::string base = WithSlash(releaseFolder);
    std::string listText;
    if (!ReadWhole(base + ReleaseListName, listText)) return "Couldn't read the release list " + base + ReleaseListName;
    if (!ReadWhole(base + ReleaseSignedTextName, release.signedText))
        return "Couldn't read the signed text " + base + ReleaseSignedTextName;
    std::string sigText;
    if (!ReadWhole(base + ReleaseSignatureName, sigText))
        return "Couldn't read the signature " + base + ReleaseSignatureName;
    while (!sigText.empty() && (sigText.back() == '\n' || sigText.back() == '\r')) sigText.pop_back();
    release.signature.assign(crypto_sign_BYTES, 0);
    size_t used = 0;
    // 128 digits make the 64 bytes of the signature. No characters are given to ignore, so a space
    // or other stray character among them fails the decoding.
    if (sigText.size() != 128 ||
        sodium_hex2bin(release.signature.data(), release.signature.size(), sigText.data(), sigText.size(), nullptr,
                       &used, nullptr) != 0 ||
        used != crypto_sign_BYTES)
        return "The signature " + base + ReleaseSignatureName + " must hold 128 hexadecimal characters";

    std::istringstream lines(listText);
    std::string line;
    if (!std::getline(lines, line) || line != ListHeader) return base + ReleaseListName + " is not a release list";
    // "version " is 8 characters long, so a line of exactly that length has an empty version.
    if (!std::getline(lines, line) || line.compare(0, 8, "version ") != 0 || line.size() == 8)
        return base + ReleaseListName + " has no version line";
    release.list.listTag = 1;
    release.list.version = line.substr(8);
    release.filesFolder = base + ReleaseFilesFolder + "/";
    release.folder = base;
    size_t lineNumber = 2;
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::string where = base + ReleaseListName + " line " + std::to_string(lineNumber);
        size_t p = line.find(' ');
        // Keeps "not found" as it is; p + 1 would wrap to 0 and search from the start again.
        size_t q = p == std::string::npos ? p : line.find(' ', p + 1);
        if (q == std::string::npos) return where + " is not \"size quickhash name\"";
        FileEntry e;
        char* end = nullptr;
        std::string sizeText = line.substr(0, p), hashText = line.substr(p + 1, q - p - 1);
        unsigned long long size = strtoull(sizeText.c_str(), &end, 10);
        // A leftover character such as the x in "12x" stops the parse early and is caught by *end.
        // A number too large for the type comes back as its maximum, which is over the limit.
        if (sizeText.empty() || *end || size > MaxReleaseFileSize) return where + " has a bad size";
        unsigned long long quick = strtoull(hashText.c_str(), &end, 16);
        if (hashText.size() != 16 || *end) return where + " has a bad quick hash";
        e.size = static_cast<uint32_t>(size);
        e.quickHash = quick;
        // Everything after the second space is the name, so names may hold spaces: in "1234
        // 00000000000000ab my map.pak" p is 4, q is 21 and the name starts at 22.
        e.name = line.substr(q + 1);
        // Must come before the name is joined to a path, or a ".." in the list could lead the size
        // lookup out of the files folder.
        std::string problem = ReleaseNameProblem(e.name);
        if (!problem.empty()) return where + " names a file the launcher can't accept: " + problem;
        std::error_code ec;
        uint64_t onDisk = fs::file_size(release.filesFolder + e.name, ec);
        if (ec) return "The release file " + release.filesFolder + e.name + " is missing";
        // Only the size is compared; the contents are not hashed while loading.
        if (onDisk != e.size)
            return "The release file " + release.filesFolder + e.name + " doesn't have its listed size";
        release.list.entries.push_back(std::move(e));
        if (release.list.entries.size() > MaxReleaseFiles)
            return base + ReleaseListName + " lists more than 65535 files";
    }
    return "";
}
