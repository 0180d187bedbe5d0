// Fuzz target: the launcher's side of the update messages (61, 63, 64), the signed-text reader
// and the list check that follows them, on whatever bytes a server might send.
// fuzz-libs: update
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "update/signed_list.h"
#include "update/update_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    SignedFileList list;
    if (decodeUpdateList(bytes, list)) {
        for (const FileEntry& entry : list.entries) {
            if (entry.name.size() > 255) __builtin_trap();
        }
    } else if (!list.entries.empty()) {
        __builtin_trap();  // a refused list leaves no entries behind
    }

    FileChunk chunk;
    if (decodeFileChunk(bytes, chunk) && chunk.data.size() > size) __builtin_trap();

    ListSignature signature;
    if (decodeListSignature(bytes, signature)) {
        if (signature.text.size() + signature.signature.size() > size) __builtin_trap();
        std::vector<SignedEntry> signedEntries;
        // A random signature never verifies; the point is that checking it is safe.
        if (verifySignedList(signature.text, signature.signature, UpdateSigningKey(), list, signedEntries)) {
            __builtin_trap();
        }
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SignedText parsed = readSignedText(text);
    for (const SignedEntry& entry : parsed.entries) {
        if (entry.name.size() > size) __builtin_trap();
        (void)keepEntry(entry.name, {}, {});
    }
    return 0;
}
