// The system's proxy setting for WinHTTP, and the user's settings where the system has no
// automatic proxy.
#include "platform/win32/http_proxy.h"

#include "platform/win32/utf16.h"

// Automatic (Windows 8.1 and later: the user's settings, their script or detection, as the system
// resolves them). Wine takes that access type but connects directly; there the system's setting
// is WinHTTP's default proxy, which Wine reads from its registry and else from the http_proxy
// variable the program started with.
DWORD SystemProxyAccess() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
    return wine ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY : WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
}

ProxySettings UserProxySettings() {
    ProxySettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        if (ie.lpszProxy) {
            settings.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            settings.proxy = ie.lpszProxy;
            if (ie.lpszProxyBypass) settings.bypass = ie.lpszProxyBypass;
        }
        if (ie.lpszAutoConfigUrl) settings.autoConfigUrl = ie.lpszAutoConfigUrl;
        settings.automatic = ie.fAutoDetect || ie.lpszAutoConfigUrl;
        for (wchar_t* text : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
            if (text) GlobalFree(text);
    }
    return settings;
}

ProxyResolver::~ProxyResolver() {
    if (session) WinHttpCloseHandle(session);
}

void ProxyResolver::apply(HINTERNET request, const std::string& hostKey, const ProxySettings& settings) {
    auto it = byHost.find(hostKey);
    if (it == byHost.end()) {
        Found found;
        if (!session)
            session = WinHttpOpen(HttpUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (settings.autoConfigUrl.empty()) {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = settings.autoConfigUrl.c_str();
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        if (session && WinHttpGetProxyForUrl(session, Utf16(hostKey + "/").c_str(), &options, &info)) {
            found.answered = true;
            found.access = info.dwAccessType;
            if (info.lpszProxy) found.proxy = info.lpszProxy;
            if (info.lpszProxyBypass) found.bypass = info.lpszProxyBypass;
            for (wchar_t* text : {info.lpszProxy, info.lpszProxyBypass})
                if (text) GlobalFree(text);
        }
        it = byHost.emplace(hostKey, std::move(found)).first;  // No answer: the session's own way
    }
    Found& found = it->second;
    if (!found.answered) return;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = found.access;
    info.lpszProxy = found.proxy.empty() ? nullptr : found.proxy.data();
    info.lpszProxyBypass = found.bypass.empty() ? nullptr : found.bypass.data();
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
}
