// Trust in a server's certificate for the Windows HTTP client: a PEM file's certificates as the
// only roots (a test's own authority), and the texts of Windows' error codes.
#pragma once

#include <windows.h>
// After <windows.h>, which it builds on.
#include <wincrypt.h>

#include <string>

// The system's text for an error code (WinHTTP's among them), with the code: "... (error N)".
std::string WindowsErrorText(DWORD error);

// The certificates of a PEM file as the only roots: no authority of the system's store counts.
class CaFileTrust {
public:
    explicit CaFileTrust(std::string caFile);
    ~CaFileTrust();
    CaFileTrust(const CaFileTrust&) = delete;
    CaFileTrust& operator=(const CaFileTrust&) = delete;

    const std::string& caFile() const { return path; }
    // Whether certificate chains up to one of the file's certificates and is valid for host as a
    // TLS server, its intermediates taken from its own store; empty, or why not (a file that
    // could not be read or holds no certificate among the reasons).
    std::string check(PCCERT_CONTEXT certificate, const std::string& host) const;

private:
    std::string path;
    HCERTSTORE roots = nullptr;
    HCERTCHAINENGINE engine = nullptr;
    std::string problem;  // Why there is no engine
};
