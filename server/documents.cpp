// Legal documents: read whole at start-up, with an optional version line on top.
#include "server/documents.h"

#include <fstream>
#include <sstream>

std::string ReadLegalDocument(const std::string& path, uint8_t kind, LegalDocument& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "Couldn't read the document " + path;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // From here on a failure leaves out partly written: new kind and version, old text.
    out.kind = kind;
    out.version = 1;
    const std::string prefix = "version:";
    // A file shorter than the prefix just compares unequal and keeps version 1.
    if (text.compare(0, prefix.size(), prefix) == 0) {
        size_t end = text.find('\n');
        std::string value =
            text.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
        size_t i = 0;
        while (i < value.size() && value[i] == ' ') ++i;
        long v = 0;
        size_t digits = 0;
        // Stopping once v passes 65535 keeps it at 655359 or less, so a long run of digits cannot
        // overflow.
        while (i < value.size() && value[i] >= '0' && value[i] <= '9' && v <= 65535) {
            v = v * 10 + (value[i] - '0');
            ++i;
            ++digits;
        }
        while (i < value.size() && (value[i] == ' ' || value[i] == '\r')) ++i;
        // Leftover characters fail too: "1.2" stops at the dot with i = 2 of 4.
        if (digits == 0 || i != value.size() || v < 1 || v > 65535)
            return "The version line of " + path + " must read \"version: N\" with N from 1 to 65535";
        out.version = static_cast<uint16_t>(v);
        // With no newline the version line was the whole file, so the text is empty.
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
    }
    // Counts bytes after the version line is removed; exactly 1000000 passes.
    if (text.size() > 1000000) return "The document " + path + " is larger than 1 MB";
    out.text = text;
    return "";
}

std::string LoadLegalDocuments(const std::string& folder, LegalDocuments& out) {
    std::string base = folder;
    // An empty folder stays empty, giving paths relative to the working directory.
    if (!base.empty() && base.back() != '/') base += '/';
    std::string err = ReadLegalDocument(base + TermsFileName, 0, out.terms);
    // The first error skips the remaining reads.
    if (err.empty()) err = ReadLegalDocument(base + PrivacyFileName, 1, out.privacy);
    if (err.empty()) err = ReadLegalDocument(base + ConductFileName, 2, out.conduct);
    return err;
}

// The reference points into docs and lives only as long as it.
const LegalDocument& DocumentOfKind(const LegalDocuments& docs, uint8_t kind) {
    if (kind == 0) return docs.terms;
    if (kind == 1) return docs.privacy;
    return docs.conduct;
}
