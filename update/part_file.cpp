// The part store: chunks written at their offsets into a temporary file beside the staged path,
// both hashes over them, the record that lets a later run go on, and the commit to the staged name.
#include "update/part_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace {

constexpr size_t ReadBackBytes = 1 << 20;

// staged's name followed by suffix, or, when that would be too long for one file name, the
// name's quickHash in hex followed by suffix.
std::filesystem::path besideStaged(const std::filesystem::path& staged, const char* suffix) {
    std::filesystem::path beside = staged;
    std::string fileName = NarrowPath(staged.filename());
    if (fileName.size() + std::strlen(suffix) <= MaxFileNameBytes) return beside += suffix;
    char hashed[17];
    std::snprintf(hashed, sizeof hashed, "%016llx", static_cast<unsigned long long>(quickHash(fileName)));
    return beside.replace_filename(NativePath(std::string(hashed) + suffix));
}

bool isPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

bool recordSays(const std::filesystem::path& recordPath, const std::string& record) {
    if (record.empty() || !isPlainFile(recordPath)) return false;
    std::ifstream in(recordPath, std::ios::binary);
    std::string text(record.size() + 2, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text == record + "\n";
}

}  // namespace

std::filesystem::path partPathOf(const std::filesystem::path& staged) { return besideStaged(staged, PartFileSuffix); }

std::filesystem::path partRecordPathOf(const std::filesystem::path& staged) {
    return besideStaged(staged, PartRecordSuffix);
}

std::string partRecordOf(SignedRelease& release, const FileEntry& entry) {
    // A file of one chunk or less comes with one request: nothing of it is worth going on with.
    if (entry.size <= ChunkSize) return {};
    const SignedEntry* signedEntry = release.signedEntryOf(entry.name);
    return signedEntry ? partRecordLine(signedEntry->digest, entry.size, entry.name) : std::string();
}

std::string partRecordLine(const std::string& digest, uint64_t size, const std::string& name) {
    return digest + " " + std::to_string(size) + " " + name;
}

uint64_t heldPartBytes(const std::filesystem::path& staged, uint64_t size, const std::string& record) {
    // Without a record nothing is taken over: no need to look (this is asked of every file).
    if (record.empty()) return 0;
    std::filesystem::path part = partPathOf(staged);
    if (!isPlainFile(part) || !recordSays(partRecordPathOf(staged), record)) return 0;
    std::error_code error;
    uint64_t length = std::filesystem::file_size(part, error);
    return error || length > size ? 0 : length;
}

bool PartFile::open(const std::filesystem::path& staged, const FileExpectation& expectedFile, Verifier& checker,
                    uint64_t fileTag, const std::string& record) {
    discard();
    stagedPath = staged;
    partPath = partPathOf(staged);
    size = expectedFile.size;
    verifier = &checker;
    expected = expectedFile;
    tag = fileTag;
    std::error_code error;
    // A folder that cannot be made shows up as the failure to create the file below.
    std::filesystem::create_directories(stagedPath.parent_path(), error);
    recordText = record;
    inOrder = true;
    held = heldLeft = receivedUpTo = 0;
    uint64_t keep = heldPartBytes(staged, size, record);
    if (keep > 0) {
        stream.open(partPath, std::ios::in | std::ios::out | std::ios::binary);
        if (stream.is_open()) {
            recordPath = partRecordPathOf(staged);
            held = heldLeft = receivedUpTo = keep;
            verifier->begin(expected, tag);
            return true;
        }
        stream.clear();
    }
    return startEmpty(record);
}

bool PartFile::startEmpty(const std::string& record) {
    std::error_code error;
    // Whatever is left under the temporary names goes first: opening would follow a link there.
    std::filesystem::remove(partPath, error);
    std::filesystem::path recordAt = partRecordPathOf(stagedPath);
    std::filesystem::remove(recordAt, error);
    held = heldLeft = receivedUpTo = 0;
    inOrder = true;
    verifier->begin(expected, tag);  // Replaces whatever of the file the verifier had
    // Made and opened in one go: a release of many small files pays for every open.
    stream.open(partPath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) {
        stream.clear();
        partPath.clear();
        return false;
    }
    // The record goes in once the file exists, so a record never names a file not begun. It is
    // only a hint: one that is torn or cannot be written means a later run starts this file
    // again, and whatever is taken over is verified with the rest of the file. So it is not
    // forced to the disk, which would cost more than many a small file's download.
    if (!record.empty()) {
        std::ofstream out(recordAt, std::ios::binary | std::ios::trunc);
        out << record << '\n';
        out.close();
        if (out) recordPath = recordAt;
    }
    return true;
}

bool PartFile::write(uint64_t offset, std::span<const uint8_t> data) {
    if (!stream.is_open()) return false;
    if (data.empty()) return true;
    if (inOrder && offset == receivedUpTo) {
        verifier->add(data);
        receivedUpTo += data.size();
    } else {
        inOrder = false;  // The file is read back at the end instead
    }
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(stream);
}

bool PartFile::flush() {
    if (!stream.is_open()) return true;
    stream.flush();
    return static_cast<bool>(stream);
}

bool PartFile::finish() {
    if (!stream.is_open()) return false;
    stream.flush();
    if (!stream) return false;
    if (inOrder && receivedUpTo == size) {
        passHeld(heldLeft);
        if (!stream.is_open()) return false;  // Taken-over bytes could not be read back
        stream.close();
        verifier->end();
        return true;
    }
    // Pieces came out of order or twice: the verifier gets what the file holds now, exactly as
    // assembled. Ranges that never arrived count as zero bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(ReadBackBytes, std::max<uint64_t>(size, 1))));
    stream.seekp(0, std::ios::end);
    uint64_t length = static_cast<uint64_t>(std::max<std::streamoff>(stream.tellp(), 0));
    std::fill(buffer.begin(), buffer.end(), 0);
    while (stream && length < size) {
        size_t pad = static_cast<size_t>(std::min<uint64_t>(size - length, buffer.size()));
        stream.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(pad));
        length += pad;
    }
    stream.flush();
    if (!stream) return false;
    verifier->begin(expected, tag);
    stream.seekg(0);
    uint64_t left = size;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
        if (static_cast<size_t>(stream.gcount()) != want) return false;
        verifier->add(std::span<const uint8_t>(buffer.data(), want));
        left -= want;
    }
    stream.close();
    verifier->end();
    return true;
}

uint64_t PartFile::passHeld(uint64_t maxBytes) {
    uint64_t done = 0;
    while (done < maxBytes && heldLeft > 0) {
        // The bytes taken over come first, read back from the file.
        if (readBuffer.size() != HeldReadBytes) readBuffer.resize(HeldReadBytes);
        size_t want = static_cast<size_t>(std::min<uint64_t>({heldLeft, maxBytes - done, readBuffer.size()}));
        stream.seekg(static_cast<std::streamoff>(held - heldLeft));
        stream.read(reinterpret_cast<char*>(readBuffer.data()), static_cast<std::streamsize>(want));
        if (static_cast<size_t>(stream.gcount()) != want) {
            // The kept bytes cannot be read: the file starts again empty, as one that failed would.
            stream.close();
            stream.clear();
            std::string record = recordText;
            startEmpty(record);
            return done;
        }
        verifier->add(std::span<const uint8_t>(readBuffer.data(), want));
        heldLeft -= want;
        done += want;
    }
    return done;
}

bool PartFile::commit() {
    std::error_code error;
    if (!MoveFileReplacing(NarrowPath(partPath), NarrowPath(stagedPath), error)) return false;
    partPath.clear();
    if (!recordPath.empty()) std::filesystem::remove(recordPath, error);
    recordPath.clear();
    return true;
}

void PartFile::discard() {
    if (stream.is_open()) stream.close();
    stream.clear();
    std::error_code error;
    if (!partPath.empty()) std::filesystem::remove(partPath, error);
    if (!recordPath.empty()) std::filesystem::remove(recordPath, error);
    partPath.clear();
    recordPath.clear();
    held = heldLeft = 0;
}

void PartFile::suspend() {
    if (!stream.is_open() || recordPath.empty() || !inOrder || receivedUpTo == 0) {
        discard();
        return;
    }
    stream.flush();
    bool written = static_cast<bool>(stream);
    stream.close();
    stream.clear();
    // Only what came in order from the start is kept: bytes after it may be a torn write.
    std::error_code error;
    if (written) std::filesystem::resize_file(partPath, receivedUpTo, error);
    if (!written || error) {
        discard();
        return;
    }
    partPath.clear();
    recordPath.clear();
    held = heldLeft = 0;
}
