// HttpTransfers over WinHTTP in asynchronous mode: one session for every transfer (its
// connections kept and reused), the system's proxy settings, the system's certificate store.
// WinHTTP's callbacks run on its own threads and only queue what happened; every WinHTTP call
// that moves a transfer on is made by poll, on the owner's thread. Redirects are followed here
// rather than by WinHTTP, so that where they may lead and how many there are is this file's rule.
#include "platform/http_transfers.h"

#include "platform/http_answers.h"

#include <windows.h>
// After <windows.h>, which they build on.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/win32/http_proxy.h"
#include "platform/win32/http_trust.h"
#include "platform/win32/utf16.h"

namespace {

constexpr int MaxRedirects = 5;
constexpr DWORD ReadBufferBytes = 256 * 1024;

// What a callback saw, queued for the owner's thread.
struct Event {
    struct Request* request = nullptr;
    DWORD status = 0;
    DWORD length = 0;         // Bytes available, or bytes read
    DWORD error = 0;          // For a request error
    DWORD secureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a certificate problem
};

// Shared by the owner and WinHTTP's threads; outlives the owner while a request is still closing.
struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Event> events;
    size_t closing = 0;     // Requests whose handles are closed but not yet reported closed
    bool orphaned = false;  // The owner is gone: a request's last callback deletes it
};

// One WinHTTP request: one hop of a transfer (a redirect makes the next one). Deleted only once
// WinHTTP reports its handle closed, since until then a callback may still name it.
struct Request {
    std::shared_ptr<Shared> shared;
    uint64_t transfer = 0;  // 0 once given up
    HINTERNET connection = nullptr;
    HINTERNET handle = nullptr;
    DWORD secureFailure = 0;
    std::vector<uint8_t> buffer;
};

struct Url {
    bool secure = false;
    std::string host;  // As written, brackets of an IPv6 address included
    INTERNET_PORT port = 0;
    std::string path;  // From the first '/', query included, fragment left out
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// An absolute http:// or https:// URL; false for anything else.
bool ParseUrl(const std::string& text, Url& url) {
    size_t at = 0;
    if (StartsWithNoCase(text, "http://")) {
        url.secure = false;
        at = 7;
    } else if (StartsWithNoCase(text, "https://")) {
        url.secure = true;
        at = 8;
    } else {
        return false;
    }
    size_t end = text.find_first_of("/?#", at);
    std::string authority = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    url.port = url.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    size_t colon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        std::string digits = authority.substr(colon + 1);
        authority.resize(colon);
        if (!digits.empty()) {
            if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
            unsigned long port = std::stoul(digits);
            if (port == 0 || port > 65535) return false;
            url.port = static_cast<INTERNET_PORT>(port);
        }
    }
    if (authority.empty()) return false;
    url.host = authority;
    url.path = end == std::string::npos ? "/" : text.substr(end);
    url.path = url.path.substr(0, url.path.find('#'));
    if (url.path.empty() || url.path[0] != '/') url.path = "/" + url.path;
    return true;
}

std::string UrlText(const Url& url) {
    std::string text = url.secure ? "https://" : "http://";
    text += url.host;
    if (url.port != (url.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT))
        text += ":" + std::to_string(url.port);
    return text + url.path;
}

// Where a Location header leads from base: absolute, from the host's root, or beside the path.
std::string ResolveLocation(const Url& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    std::string origin = (base.secure ? "https://" : "http://") + base.host + ":" + std::to_string(base.port);
    if (location.rfind("//", 0) == 0) return (base.secure ? "https:" : "http:") + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string directory = base.path.substr(0, base.path.find('?'));
    directory = directory.substr(0, directory.rfind('/') + 1);
    return origin + directory + location;
}

std::string HostPort(const Url& url) { return url.host + ":" + std::to_string(url.port); }

std::string CertificateProblem(DWORD flags) {
    std::string why;
    auto add = [&](DWORD flag, const char* text) {
        if (!(flags & flag)) return;
        if (!why.empty()) why += ", ";
        why += text;
    };
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "signed by an authority not trusted here");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "made out to another name");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "out of its dates");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "of unknown revocation status");
    add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "refused by the secure channel");
    return why.empty() ? "" : " (" + why + ")";
}

// The problem text for a WinHTTP error of a transfer to url.
std::string ErrorProblem(DWORD error, DWORD secureFailure, const Url& url, long connectSeconds) {
    switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Couldn't resolve host " + url.host;
    case ERROR_WINHTTP_CANNOT_CONNECT: return "Couldn't connect to " + HostPort(url);
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection to " + HostPort(url) + " was reset";
    case ERROR_WINHTTP_TIMEOUT:
        return "No answer from " + HostPort(url) + " in time (" + std::to_string(connectSeconds) +
               " s to connect, then a stall)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "An answer from " + HostPort(url) + " that is not HTTP";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        // What WinHTTP reports when the handshake or the check of the certificate fails
        // without telling which (Wine's always does).
        if (!secureFailure)
            return "Couldn't make a secure connection to " + HostPort(url) +
                   ": its certificate is not trusted here, or it has no protocol in common with this system (" +
                   WindowsErrorText(error) + ")";
        [[fallthrough]];
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return "The certificate of " + HostPort(url) + " is not trusted" + CertificateProblem(secureFailure) + ": " +
               WindowsErrorText(error);
    default: return "A transfer from " + HostPort(url) + " failed: " + WindowsErrorText(error);
    }
}

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    auto* request = reinterpret_cast<Request*>(context);
    if (!request) return;
    Event event;
    event.request = request;
    event.status = status;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info && length >= sizeof(DWORD)) event.secureFailure = *static_cast<DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        if (info && length >= sizeof(DWORD)) event.length = *static_cast<DWORD*>(info);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: event.length = length; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (info) event.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: break;
    default: return;
    }
    std::shared_ptr<Shared> shared = request->shared;  // The request may be deleted below
    std::lock_guard<std::mutex> hold(shared->lock);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING && shared->orphaned) {
        --shared->closing;
        delete request;
        shared->wake.notify_all();
        return;
    }
    shared->events.push_back(event);
    shared->wake.notify_all();
}

}  // namespace

struct HttpTransfers::State {
    struct Transfer {
        uint64_t id = 0;
        Url url;
        std::string hostKey;  // Transfers to one scheme, host and port share connectionsPerHost
        size_t maxBytes = 0;  // For a range: its length
        bool ranged = false;
        uint64_t offset = 0;  // Of a range
        int redirects = 0;
        bool started = false;  // Holds one of its host's connections
        Request* request = nullptr;
        std::vector<uint8_t> body;
        size_t taken = 0;       // Body bytes moved out by takeBodySoFar
        bool streamed = false;  // ... which was called for it: owner->untakenBytes bounds what it holds
        bool paused = false;    // No read asked for until bytes are taken
        std::chrono::steady_clock::time_point lastActivity;
        bool connected = false;  // The request went out: from here on, a stall is what is timed
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    HINTERNET session = nullptr;
    ProxySettings proxy;                 // When the system has no automatic proxy: the user's settings
    ProxyResolver resolver;              // The proxy of each host, when those settings name a script or detection
    std::unique_ptr<CaFileTrust> trust;  // Of owner->caFile, made at its first HTTPS request

    uint64_t nextId = 1;
    std::map<uint64_t, Transfer> transfers;
    std::map<std::string, size_t> startedPerHost;
    std::deque<HttpResult> finished;  // Ended before a poll could report them
    uint64_t received = 0;

    HttpTransfers* owner = nullptr;

    uint64_t add(const std::string& url, size_t maxBytes, bool ranged, uint64_t offset);
    void begin(Transfer& t);
    bool open(Transfer& t, std::string& why);
    void closeRequest(Transfer& t);
    void finish(Transfer& t, bool ok, std::string problem);
    void startWaiting(const std::string& hostKey);
    void take(const Event& event);
    void endOfBody(Transfer& t) {
        if (t.ranged && t.taken + t.body.size() != t.maxBytes)
            finish(t, false, RangeShortProblem(t.taken + t.body.size(), t.maxBytes));
        else
            finish(t, true, "");
    }
    static std::string tooLong(const Transfer& t) {
        return t.ranged ? RangeTooLongProblem(t.maxBytes) : std::string(AnswerTooLargeProblem);
    }
    bool trustCheck(Transfer& t, std::string& why);
    std::chrono::milliseconds untilNextDeadline(std::chrono::steady_clock::time_point now) const;
    void failStalled(std::chrono::steady_clock::time_point now);
};

HttpTransfers::HttpTransfers() : state(std::make_unique<State>()) {
    state->owner = this;
    state->session = WinHttpOpen(HttpUserAgent, SystemProxyAccess(), WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC);
    if (!state->session) {
        // Before Windows 8.1: the user's settings, read once.
        state->proxy = UserProxySettings();
        state->session = WinHttpOpen(
            HttpUserAgent, state->proxy.access,
            state->proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? state->proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
            state->proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !state->proxy.bypass.empty()
                ? state->proxy.bypass.c_str()
                : WINHTTP_NO_PROXY_BYPASS,
            WINHTTP_FLAG_ASYNC);
    }
    if (!state->session) return;
    DWORD notifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (WinHttpSetStatusCallback(state->session, OnStatus, notifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        WinHttpCloseHandle(state->session);
        state->session = nullptr;
    }
}

HttpTransfers::~HttpTransfers() {
    for (auto& [id, t] : state->transfers) state->closeRequest(t);
    state->transfers.clear();
    {
        // WinHTTP reports each closed handle on its own thread: waited for a short while (the
        // events still queued name requests only this owner deletes), then left to delete
        // themselves, holding the shared part alive, should one be slow to close.
        std::unique_lock<std::mutex> hold(state->shared->lock);
        auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            while (!state->shared->events.empty()) {
                Event event = state->shared->events.front();
                state->shared->events.pop_front();
                if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
                    --state->shared->closing;
                    delete event.request;
                }
            }
            if (state->shared->closing == 0 || state->shared->orphaned) break;
            if (state->shared->wake.wait_until(hold, giveUpAt) == std::cv_status::timeout)
                state->shared->orphaned = true;  // After one more look at what came meanwhile
        }
    }
    if (state->session) WinHttpCloseHandle(state->session);
}

uint64_t HttpTransfers::get(const std::string& url, size_t maxBytes) { return state->add(url, maxBytes, false, 0); }

uint64_t HttpTransfers::getRange(const std::string& url, uint64_t offset, size_t length) {
    if (length == 0 || offset + length < offset) return 0;
    return state->add(url, length, true, offset);
}

uint64_t HttpTransfers::State::add(const std::string& url, size_t maxBytes, bool ranged, uint64_t offset) {
    if (!session) return 0;
    Transfer t;
    t.id = nextId++;
    t.maxBytes = maxBytes;
    t.ranged = ranged;
    t.offset = offset;
    uint64_t id = t.id;
    if (!ParseUrl(url, t.url)) {
        finished.push_back({id, false, "Not an http:// or https:// URL: " + url, {}});
        return id;
    }
    auto [it, added] = transfers.emplace(id, std::move(t));
    begin(it->second);
    return id;
}

void HttpTransfers::State::begin(Transfer& t) {
    t.hostKey = (t.url.secure ? "https://" : "http://") + HostPort(t.url);
    size_t limit = owner->connectionsPerHost > 0 ? static_cast<size_t>(owner->connectionsPerHost) : 1;
    if (!t.started && startedPerHost[t.hostKey] >= limit) return;  // Waits for one of its host's to end
    if (!t.started) {
        t.started = true;
        ++startedPerHost[t.hostKey];
    }
    std::string why;
    if (!open(t, why)) finish(t, false, why);
}

bool HttpTransfers::State::open(Transfer& t, std::string& why) {
    t.lastActivity = std::chrono::steady_clock::now();
    t.connected = false;
    auto* r = new Request;
    r->shared = shared;
    r->transfer = t.id;
    r->buffer.resize(ReadBufferBytes);
    r->connection = WinHttpConnect(
        session, Utf16(t.url.host.front() == '[' ? t.url.host.substr(1, t.url.host.size() - 2) : t.url.host).c_str(),
        t.url.port, 0);
    if (!r->connection) {
        why = ErrorProblem(GetLastError(), 0, t.url, owner->connectSeconds);
        delete r;
        return false;
    }
    r->handle = WinHttpOpenRequest(r->connection, L"GET", Utf16(t.url.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   WINHTTP_FLAG_ESCAPE_DISABLE | (t.url.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!r->handle) {
        why = ErrorProblem(GetLastError(), 0, t.url, owner->connectSeconds);
        WinHttpCloseHandle(r->connection);
        delete r;
        return false;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(r);
    WinHttpSetOption(r->handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    t.request = r;
    // From here the request's handle is WinHTTP's to report closed, and only then is r deleted.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(r->handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    bool ownTrust = t.url.secure && !owner->caFile.empty();
    // A connection whose certificate WinHTTP let through for the check below is never kept for
    // another request: in Wine's pool of connections, one of another session could take it.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS | (ownTrust ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
    WinHttpSetOption(r->handle, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    int connectMs = static_cast<int>(owner->connectSeconds * 1000),
        stallMs = static_cast<int>(owner->stallSeconds * 1000);
    WinHttpSetTimeouts(r->handle, connectMs, connectMs, stallMs, stallMs);
    DWORD stall = static_cast<DWORD>(stallMs);
    WinHttpSetOption(r->handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stall, sizeof stall);
    if (ownTrust) {
        // Only "an authority the system does not know" is left to the check made here against
        // caFile's certificates alone, before a byte of the answer is taken; WinHTTP still
        // checks the name, the dates and the rest.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        WinHttpSetOption(r->handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    if (proxy.automatic) resolver.apply(r->handle, t.hostKey, proxy);
    std::wstring headers = t.ranged ? Utf16("Range: " + RangeRequestValue(t.offset, t.maxBytes) + "\r\n") : L"";
    if (!WinHttpSendRequest(r->handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, context)) {
        why = ErrorProblem(GetLastError(), 0, t.url, owner->connectSeconds);
        closeRequest(t);
        return false;
    }
    return true;
}

void HttpTransfers::State::closeRequest(Transfer& t) {
    Request* r = t.request;
    if (!r) return;
    t.request = nullptr;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        r->transfer = 0;
        ++shared->closing;
    }
    WinHttpCloseHandle(r->handle);
    WinHttpCloseHandle(r->connection);
}

void HttpTransfers::State::finish(Transfer& t, bool ok, std::string problem) {
    closeRequest(t);
    HttpResult result;
    result.id = t.id;
    result.ok = ok;
    result.problem = std::move(problem);
    if (ok) result.body = std::move(t.body);
    finished.push_back(std::move(result));
    std::string hostKey = t.hostKey;
    bool started = t.started;
    uint64_t id = t.id;
    transfers.erase(id);
    if (started) {
        --startedPerHost[hostKey];
        startWaiting(hostKey);
    }
}

void HttpTransfers::State::startWaiting(const std::string& hostKey) {
    for (auto& [id, t] : transfers) {
        if (t.started || t.hostKey != hostKey) continue;
        // One for the one that ended (should it end at once, finish starts the next one).
        begin(t);
        return;
    }
}

bool HttpTransfers::State::trustCheck(Transfer& t, std::string& why) {
    if (!t.url.secure || owner->caFile.empty()) return true;
    if (!trust || trust->caFile() != owner->caFile) trust = std::make_unique<CaFileTrust>(owner->caFile);
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(t.request->handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate) {
        why = "The certificate of " + HostPort(t.url) + " could not be read: " + WindowsErrorText(GetLastError());
        return false;
    }
    std::string wrong = trust->check(certificate, t.url.host);
    CertFreeCertificateContext(certificate);
    if (wrong.empty()) return true;
    why = "The certificate of " + HostPort(t.url) + " is not trusted: " + wrong;
    return false;
}

void HttpTransfers::State::take(const Event& event) {
    Request* r = event.request;
    if (event.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            --shared->closing;
        }
        delete r;
        return;
    }
    if (r->transfer == 0) return;  // Given up: what else it reports no longer matters
    auto it = transfers.find(r->transfer);
    if (it == transfers.end() || it->second.request != r) return;
    Transfer& t = it->second;
    t.lastActivity = std::chrono::steady_clock::now();
    switch (event.status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: r->secureFailure |= event.secureFailure; return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        finish(t, false, ErrorProblem(event.error, r->secureFailure, t.url, owner->connectSeconds));
        return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
        t.connected = true;
        std::string why;
        if (!trustCheck(t, why)) {
            finish(t, false, why);
        } else if (!WinHttpReceiveResponse(r->handle, nullptr)) {
            finish(t, false, ErrorProblem(GetLastError(), r->secureFailure, t.url, owner->connectSeconds));
        }
        return;
    }
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
        DWORD status = 0, size = sizeof status;
        if (!WinHttpQueryHeaders(r->handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            finish(t, false, "An answer from " + HostPort(t.url) + " without a status");
            return;
        }
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            wchar_t location[4096];
            DWORD bytes = sizeof location;
            if (!WinHttpQueryHeaders(r->handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location, &bytes,
                                     WINHTTP_NO_HEADER_INDEX)) {
                finish(t, false, "HTTP " + std::to_string(status));  // A redirect to nowhere
                return;
            }
            std::string target = ResolveLocation(t.url, Utf8(std::wstring(location, bytes / sizeof(wchar_t))));
            Url next;
            if (++t.redirects > MaxRedirects) {
                finish(t, false, "More than " + std::to_string(MaxRedirects) + " redirects from " + UrlText(t.url));
            } else if (!ParseUrl(target, next)) {
                finish(t, false, "A redirect to " + target + ", which is not an http:// or https:// URL");
            } else {
                closeRequest(t);
                std::string previousKey = t.hostKey;
                t.url = next;
                std::string why;
                // The connection slot stays with the host first asked: the count is of transfers.
                t.hostKey = previousKey;
                if (!open(t, why)) finish(t, false, why);
            }
            return;
        }
        if (t.ranged) {
            // Refused at its head when it is not the range asked (a 200 among them: never
            // read to its end).
            wchar_t range[256];
            DWORD rangeBytes = sizeof range;
            bool hasRange = WinHttpQueryHeaders(r->handle, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                                                range, &rangeBytes, WINHTTP_NO_HEADER_INDEX);
            std::string rangeText = hasRange ? Utf8(std::wstring(range, rangeBytes / sizeof(wchar_t))) : "";
            std::string wrong = RangeAnswerProblem(static_cast<long>(status), hasRange ? rangeText.c_str() : nullptr,
                                                   t.offset, t.maxBytes);
            if (!wrong.empty()) {
                finish(t, false, wrong);
                return;
            }
        } else if (status != 200) {
            finish(t, false, "HTTP " + std::to_string(status));
            return;
        }
        wchar_t lengthText[32];
        DWORD bytes = sizeof lengthText;
        if (WinHttpQueryHeaders(r->handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText,
                                &bytes, WINHTTP_NO_HEADER_INDEX) &&
            _wcstoui64(lengthText, nullptr, 10) > t.maxBytes) {
            finish(t, false, tooLong(t));
            return;
        }
        break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        if (event.length == 0) {
            endOfBody(t);
            return;
        }
        // Read what is there (it comes at once), up to the buffer, and up to one byte past
        // the bound, which is how an answer too large shows.
        size_t left = t.maxBytes - (t.taken + t.body.size());
        size_t room = std::min<size_t>({event.length, r->buffer.size(), left < r->buffer.size() ? left + 1 : left});
        if (!WinHttpReadData(r->handle, r->buffer.data(), static_cast<DWORD>(room), nullptr))
            finish(t, false, ErrorProblem(GetLastError(), r->secureFailure, t.url, owner->connectSeconds));
        return;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        received += event.length;
        if (event.length == 0) {
            endOfBody(t);
            return;
        }
        if (t.taken + t.body.size() + event.length > t.maxBytes) {
            finish(t, false, tooLong(t));
            return;
        }
        t.body.insert(t.body.end(), r->buffer.begin(), r->buffer.begin() + event.length);
        if (t.streamed && t.body.size() >= owner->untakenBytes) {
            t.paused = true;  // The next read waits for takeBodySoFar
            return;
        }
        break;
    default: return;
    }
    // After the head or a piece of the body: wait for the next piece.
    if (!WinHttpQueryDataAvailable(r->handle, nullptr))
        finish(t, false, ErrorProblem(GetLastError(), r->secureFailure, t.url, owner->connectSeconds));
}

std::chrono::milliseconds HttpTransfers::State::untilNextDeadline(std::chrono::steady_clock::time_point now) const {
    auto soonest = std::chrono::milliseconds::max();
    for (const auto& [id, t] : transfers) {
        if (!t.request || t.paused) continue;
        auto limit =
            std::chrono::seconds(t.connected ? owner->stallSeconds : owner->connectSeconds + owner->stallSeconds);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.lastActivity + limit - now);
        soonest = std::min(soonest, std::max(left, std::chrono::milliseconds(0)));
    }
    return soonest;
}

void HttpTransfers::State::failStalled(std::chrono::steady_clock::time_point now) {
    // WinHTTP's own time limits, kept here as well: not every WinHTTP honours every one of them.
    std::vector<uint64_t> stalled;
    for (const auto& [id, t] : transfers) {
        if (!t.request || t.paused) continue;  // Waiting for its taker is no stall
        auto limit =
            std::chrono::seconds(t.connected ? owner->stallSeconds : owner->connectSeconds + owner->stallSeconds);
        if (now - t.lastActivity >= limit) stalled.push_back(id);
    }
    for (uint64_t id : stalled) {
        auto it = transfers.find(id);
        if (it == transfers.end()) continue;
        Transfer& t = it->second;
        finish(t, false,
               t.connected ? "Nothing from " + HostPort(t.url) + " for " + std::to_string(owner->stallSeconds) + " s"
                           : "Couldn't connect to " + HostPort(t.url) + " in " +
                                 std::to_string(owner->connectSeconds + owner->stallSeconds) + " s");
    }
}

void HttpTransfers::cancel(uint64_t id) {
    auto it = state->transfers.find(id);
    if (it != state->transfers.end()) {
        State::Transfer& t = it->second;
        state->closeRequest(t);
        std::string hostKey = t.hostKey;
        bool started = t.started;
        state->transfers.erase(it);
        if (started) {
            --state->startedPerHost[hostKey];
            state->startWaiting(hostKey);
        }
    }
    for (auto f = state->finished.begin(); f != state->finished.end();)
        f = f->id == id ? state->finished.erase(f) : f + 1;
}

bool HttpTransfers::poll(std::vector<HttpResult>& done, uint32_t waitMilliseconds) {
    auto takeFinished = [&] {
        bool any = !state->finished.empty();
        while (!state->finished.empty()) {
            done.push_back(std::move(state->finished.front()));
            state->finished.pop_front();
        }
        return any;
    };
    if (takeFinished()) return true;
    if (state->transfers.empty()) return false;
    auto now = std::chrono::steady_clock::now();
    auto giveUpAt = now + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        std::deque<Event> events;
        {
            std::unique_lock<std::mutex> hold(state->shared->lock);
            now = std::chrono::steady_clock::now();
            auto until = std::min(giveUpAt, now + state->untilNextDeadline(now));
            if (state->shared->events.empty() && until > now)
                state->shared->wake.wait_until(hold, until, [&] { return !state->shared->events.empty(); });
            events.swap(state->shared->events);
        }
        for (const Event& event : events) state->take(event);
        state->failStalled(std::chrono::steady_clock::now());
        if (takeFinished()) return true;
        if (state->transfers.empty() || std::chrono::steady_clock::now() >= giveUpAt) return false;
    }
}

size_t HttpTransfers::takeBodySoFar(uint64_t id, std::vector<uint8_t>& out) {
    auto it = state->transfers.find(id);
    if (it == state->transfers.end()) return 0;
    State::Transfer& t = it->second;
    size_t n = t.body.size();
    out.insert(out.end(), t.body.begin(), t.body.end());
    t.body.clear();
    t.taken += n;
    t.streamed = true;
    if (t.paused && t.request) {
        t.paused = false;
        t.lastActivity = std::chrono::steady_clock::now();
        if (!WinHttpQueryDataAvailable(t.request->handle, nullptr))
            state->finish(t, false, ErrorProblem(GetLastError(), t.request->secureFailure, t.url, connectSeconds));
    }
    return n;
}

size_t HttpTransfers::active() const { return state->transfers.size() + state->finished.size(); }

uint64_t HttpTransfers::bytesReceived() const { return state->received; }
