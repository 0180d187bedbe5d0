// A PEM file's certificates as the only roots of a chain engine, and Windows' error texts.
#include "platform/win32/http_trust.h"

#include <winhttp.h>

#include <cstddef>
#include <vector>

#include "platform/win32/utf16.h"

namespace {

// Certificates of a PEM file, in a store of their own; nullptr and why when there are none.
HCERTSTORE LoadPemCertificates(const std::string& path, std::string& why) {
    // Sharing is for reading only, so the open fails while another process holds the file open for
    // writing.
    HANDLE file = CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "Couldn't read the certificates of " + path;
        return nullptr;
    }
    std::string text;
    char chunk[8192];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
    CloseHandle(file);
    // The memory store starts empty and touches none of the system's stores. On success it passes
    // to the caller, who has to close it.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) {
        why = "Couldn't make a certificate store: " + WindowsErrorText(GetLastError());
        return nullptr;
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    int added = 0;
    // Text outside the markers is skipped, so notes or other PEM blocks between certificates do no
    // harm. A BEGIN with no END after it stops the scan, keeping what was added so far.
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        stop += end.size();
        std::string block = text.substr(at, stop - at);
        // Moves on before decoding: the continue below would otherwise find this same block again,
        // forever.
        at = stop;
        DWORD size = 0;
        // With no buffer, this call only yields the size needed; the second one decodes. A block
        // that fails either is passed over and not counted.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                 &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                             nullptr))
            ++added;
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        why = "No certificate in " + path;
        return nullptr;
    }
    return store;
}

// Whether the certificate WinHTTP was handed chains up to one of roots alone (no other
// authority counts) and is valid for host as a TLS server; empty, or why not.
std::string VerifyAgainst(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, const std::string& host) {
    // The usage list takes pointers to non-const char, so the OID is copied into a writable array.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store only offers intermediates to build with; it makes none of them a
    // root. Success here means a chain was built, not that it is trusted: the checks below decide
    // that.
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain))
        return "its chain could not be built: " + WindowsErrorText(GetLastError());
    // An IPv6 literal loses its brackets, as certificates name the bare address: "[::1]" has 5
    // characters, and the 3 from index 1 give "::1".
    std::wstring name = Utf16(host.size() > 1 && host.front() == '[' ? host.substr(1, host.size() - 2) : host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    std::string why;
    // The return value tells only whether the policy could be run; its verdict is in
    // status.dwError. The chain's own trust status is looked at last, so an untrusted chain can't
    // pass on the policy's word alone.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        why = "its chain could not be checked: " + WindowsErrorText(GetLastError());
    else if (status.dwError != 0)
        why = WindowsErrorText(status.dwError);
    else if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        why = "its chain has faults (0x" + std::to_string(chain->TrustStatus.dwErrorStatus) + ")";
    CertFreeCertificateChain(chain);
    return why;
}

}  // namespace

std::string WindowsErrorText(DWORD error) {
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    // WinHTTP's messages are in its own DLL, not in the system's table. Without this flag
    // FormatMessageW ignores the module it is handed.
    if (winhttp && error >= WINHTTP_ERROR_BASE && error <= WINHTTP_ERROR_LAST) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    DWORD n = FormatMessageW(flags, winhttp, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? Utf8(text) : "";
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would split the sentence: "Access
    // is denied.\r\n" for 5 becomes "Access is denied (error 5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message + " (error " + std::to_string(error) + ")";
}

// A failure doesn't throw: the object stays usable, with engine null and problem saying why, for
// check to report.
CaFileTrust::CaFileTrust(std::string caFile) : path(std::move(caFile)) {
    roots = LoadPemCertificates(path, problem);
    if (!roots) return;
    CERT_CHAIN_ENGINE_CONFIG config{};
    // Windows 7's form of the structure, the first with hExclusiveRoot: later systems take it
    // too, while Wine refuses the larger one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    // An exclusive root store replaces the system's roots for this engine instead of adding to
    // them.
    config.hExclusiveRoot = roots;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
        engine = nullptr;
        problem = "Couldn't trust the certificates of " + path + ": " + WindowsErrorText(GetLastError());
    }
}

CaFileTrust::~CaFileTrust() {
    // The engine goes before the store it was built on.
    if (engine) CertFreeCertificateChainEngine(engine);
    if (roots) CertCloseStore(roots, 0);
}

std::string CaFileTrust::check(PCCERT_CONTEXT certificate, const std::string& host) const {
    // Whenever engine is null the constructor has set problem, so this is never the empty string
    // that means success.
    if (!engine) return problem;
    return VerifyAgainst(engine, certificate, host);
}
