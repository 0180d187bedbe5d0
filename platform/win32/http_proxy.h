// Which proxy the Windows HTTP client takes: the system's own setting, and for systems before
// Windows 8.1, which have no automatic proxy in WinHTTP, the user's settings as the system's
// browser keeps them, a script or detection among them resolved per host.
#pragma once

#include <windows.h>
// After <windows.h>, which it builds on.
#include <winhttp.h>

#include <map>
#include <string>

inline constexpr const wchar_t* HttpUserAgent = L"VantorLauncher";

// The session's access type for the system's own proxy setting.
DWORD SystemProxyAccess();

// The user's proxy settings, for a session opened with `access` (named or none).
struct ProxySettings {
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy, bypass;  // For a named proxy
    bool automatic = false;      // Found per host by ProxyResolver (a script, or detection)
    std::wstring autoConfigUrl;  // The script, when the settings name one
};
ProxySettings UserProxySettings();

// The proxies a script or detection gives, asked once per host (a script's answer for the host's
// root stands for its every path). Not thread-safe.
class ProxyResolver {
public:
    ProxyResolver() = default;
    ~ProxyResolver();
    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;

    // Sets the proxy of hostKey ("http://host:port") on request, when the settings give one.
    void apply(HINTERNET request, const std::string& hostKey, const ProxySettings& settings);

private:
    struct Found {
        bool answered = false;
        DWORD access = 0;
        std::wstring proxy, bypass;
    };
    HINTERNET session = nullptr;  // Synchronous, for WinHttpGetProxyForUrl
    std::map<std::string, Found> byHost;
};
