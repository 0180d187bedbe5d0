// The list filter, the signed text's reader and writer, and the signature check that binds the
// version and every kept file's size and digest to the update-signing key.
#include "update/signed_list.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include <sodium.h>

#include "build_settings.h"
#include "net/secure_channel.h"
#include "update/file_check.h"

namespace {

constexpr const char* OldFilesListName = "update-old.txt";  // The installation's list in the game folder

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows drops the dots and spaces that end a component, so ".. " or "..." can mean ".." there.
bool climbsUp(std::string_view component) {
    if (component.find_first_not_of(". ") != std::string_view::npos) return false;
    return std::count(component.begin(), component.end(), '.') >= 2;
}

// A component as Windows resolves it: trailing dots and spaces dropped, ASCII case folded.
std::string foldedComponent(std::string_view component) {
    size_t end = component.find_last_not_of(". ");
    std::string folded(component.substr(0, end == std::string_view::npos ? 0 : end + 1));
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// A name that stays inside the game folder: relative, without a drive, without "..", without a
// NUL byte (the system would end the path there), and clear of the updater's own places: a file
// inside the staging folder "update" would be deleted with it after the installation, a file
// named "update" would move the staging folder aside, and a file named "update-old.txt" would
// have its lines taken for copies to delete at the next start. The sequence record is the
// launcher's own: a release that could replace it, or make it a folder, could undo the
// refusal of older releases.
bool isPlainRelativeName(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && isDriveLetter(name[0]) && name[1] == ':') return false;
    std::string firstComponent;
    int components = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (climbsUp(component)) return false;
        std::string folded = foldedComponent(component);
        if (!folded.empty() && components++ == 0) firstComponent = std::move(folded);
        start = end + 1;
    }
    if (components == 0) return false;  // Only "." components: the game folder itself
    if (firstComponent == StagingFolderName || firstComponent == SequenceRecordName) return false;
    return !(components == 1 && firstComponent == OldFilesListName);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Leading white space, an optional sign, then digits up to the first other byte; no digits give
// 0; values beyond the 32-bit signed range are clamped to it.
int32_t readDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpaceByte(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // Saturate; clamped below
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// "sequence " and a decimal number, nothing else. Anything else on such a line (a sign, a
// second space, a number beyond 64 bits) makes it no sequence line: it is then read as any
// other line would be.
std::optional<uint64_t> readSequenceLine(std::string_view line) {
    constexpr std::string_view prefix = "sequence ";
    if (line.size() <= prefix.size() || line.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view digits = line.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

bool keepEntry(std::string_view name, const std::vector<std::string>& onlyNames,
               const std::vector<std::string>& leaveOutNames) {
    if (!isPlainRelativeName(name)) return false;
    if (!onlyNames.empty() && !contains(onlyNames, name)) return false;
    return !contains(leaveOutNames, name);
}

namespace {

// "chunks " and 64 lowercase hex digits, nothing else.
bool isChunksLine(std::string_view line) {
    if (line.size() != 7 + 64 || line.substr(0, 7) != "chunks ") return false;
    for (char c : line.substr(7))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool isMirrorUrl(std::string_view url) {
    size_t scheme = url.substr(0, 7) == "http://" ? 7 : url.substr(0, 8) == "https://" ? 8 : 0;
    if (scheme == 0 || url.size() <= scheme || url.size() > 2000 || url[scheme] == '/') return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
    return true;
}

SignedText readSignedText(std::string_view text) {
    SignedText result;
    size_t start = 0;
    bool afterFileLine = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        bool fileLine = afterFileLine;
        afterFileLine = false;
        if (fileLine && isChunksLine(line)) {
            result.entries.back().chunkList = std::string(line.substr(7));
            continue;
        }

        if (line.size() >= 8 && line.substr(0, 8) == "version ") {
            result.signedVersion = std::string(line.substr(8));
            continue;
        }
        if (std::optional<uint64_t> sequence = readSequenceLine(line)) {
            result.signedSequence = sequence;
            continue;
        }
        if (line.size() > 7 && line.substr(0, 7) == "mirror " && isMirrorUrl(line.substr(7))) {
            // A mirror named again, with or without a closing "/" (the same folder), is still one
            // mirror: one share of the downloads, dropped and logged once when it fails.
            auto folder = [](std::string_view url) { return url.substr(0, url.find_last_not_of('/') + 1); };
            const std::string_view url = line.substr(7);
            if (std::none_of(result.mirrors.begin(), result.mirrors.end(),
                             [&](const std::string& named) { return folder(named) == folder(url); }))
                result.mirrors.emplace_back(url);
            continue;
        }
        size_t p = line.find(' ');
        if (p == std::string_view::npos || p + 1 >= line.size()) continue;
        size_t q = line.find(' ', p + 1);
        if (q == std::string_view::npos) continue;
        SignedEntry entry;
        entry.digest = std::string(line.substr(0, p));
        entry.size = readDecimal(line.substr(p + 1, q - p - 1));
        entry.name = std::string(line.substr(q + 1));
        result.entries.push_back(std::move(entry));
        afterFileLine = true;
    }
    return result;
}

std::string formatSignedText(std::string_view version, std::optional<uint64_t> sequence,
                             const std::vector<SignedEntry>& entries, const std::vector<std::string>& mirrors) {
    std::string text = "version ";
    text += version;
    text += '\n';
    if (sequence) {
        text += "sequence ";
        text += std::to_string(*sequence);
        text += '\n';
    }
    for (const std::string& mirror : mirrors) {
        text += "mirror ";
        text += mirror;
        text += '\n';
    }
    for (const SignedEntry& entry : entries) {
        text += entry.digest;
        text += ' ';
        text += std::to_string(entry.size);
        text += ' ';
        text += entry.name;
        text += '\n';
        if (!entry.chunkList.empty()) {
            text += "chunks ";
            text += entry.chunkList;
            text += '\n';
        }
    }
    return text;
}

const SignedEntry* findSignedEntry(const std::vector<SignedEntry>& entries, std::string_view name) {
    for (const SignedEntry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

const SignedEntry* SignedEntryIndex::find(const std::vector<SignedEntry>& entries, std::string_view name) {
    if (builtFor != entries.data() || builtSize != entries.size()) {
        firstByName.clear();
        firstByName.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            firstByName.try_emplace(entries[i].name, i);  // The first line counts
        builtFor = entries.data();
        builtSize = entries.size();
    }
    auto found = firstByName.find(std::string(name));
    if (found == firstByName.end()) return nullptr;
    const SignedEntry& entry = entries[found->second];
    return entry.name == name ? &entry : findSignedEntry(entries, name);
}

void SignedEntryIndex::clear() {
    firstByName.clear();
    builtFor = nullptr;
    builtSize = 0;
}

bool verifySignedList(std::string_view text, std::span<const uint8_t> signature, std::string_view keyHex,
                      const SignedFileList& list, std::vector<SignedEntry>& signedEntries,
                      std::optional<uint64_t>* sequence, SignedEntryIndex* index, std::vector<std::string>* mirrors) {
    signedEntries.clear();
    if (mirrors) mirrors->clear();
    if (sequence) sequence->reset();
    if (!ensureSodium()) return false;
    if (signature.size() != crypto_sign_BYTES) return false;

    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    size_t keyLength = 0;
    const char* hexEnd = nullptr;
    if (keyHex.size() != 2 * crypto_sign_PUBLICKEYBYTES) return false;
    if (sodium_hex2bin(key, sizeof key, keyHex.data(), keyHex.size(), nullptr, &keyLength, &hexEnd) != 0 ||
        keyLength != sizeof key || hexEnd != keyHex.data() + keyHex.size())
        return false;

    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    key) != 0)
        return false;

    SignedText signedText = readSignedText(text);
    bool matches = !signedText.signedVersion.empty() && signedText.signedVersion == list.version;
    SignedEntryIndex ownIndex;
    SignedEntryIndex& names = index ? *index : ownIndex;
    for (size_t i = 0; matches && i < list.entries.size(); ++i) {
        const SignedEntry* signedEntry = names.find(signedText.entries, list.entries[i].name);
        matches = signedEntry && static_cast<uint32_t>(signedEntry->size) == list.entries[i].size;
    }
    if (!matches) return false;
    signedEntries = std::move(signedText.entries);  // The same storage: the index stays good for it
    if (sequence) *sequence = signedText.signedSequence;
    if (mirrors) *mirrors = std::move(signedText.mirrors);
    return true;
}

std::string_view UpdateSigningKey() { return BuildSettings::UpdateSigningKeyHex; }
