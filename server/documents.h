// The three legal documents the server hands out: Markdown files in the documents folder, each
// with a version the operator raises when the text changes in a way players must accept again.
#pragma once

#include <cstdint>
#include <string>

// One document as served.
struct LegalDocument {
    uint8_t kind = 0;  // 0 Terms of Service, 1 Privacy Policy, 2 Code of Conduct
    uint16_t version = 1;
    std::string text;  // Markdown, without the version line
};

struct LegalDocuments {
    LegalDocument terms, privacy, conduct;
};

// File names in the documents folder, by kind.
inline constexpr const char* TermsFileName = "terms-of-service.md";
inline constexpr const char* PrivacyFileName = "privacy-policy.md";
inline constexpr const char* ConductFileName = "code-of-conduct.md";

// Reads one document. Its first line may be "version: N" (1..65535), which sets the version and
// is not part of the text; without it the version is 1. Returns an error sentence or empty.
std::string ReadLegalDocument(const std::string& path, uint8_t kind, LegalDocument& out);

// Reads the three documents from the folder. Returns an error sentence naming the file, or empty.
std::string LoadLegalDocuments(const std::string& folder, LegalDocuments& out);

// The document of a kind; kinds above 2 give the code of conduct.
const LegalDocument& DocumentOfKind(const LegalDocuments& docs, uint8_t kind);
