// HTTP(S) downloads, several at once: whole bodies fetched by GET, each bounded in size, or one
// byte range of a body fetched by a ranged GET; each given up when its connection fails, when it
// stalls or when the server answers other than asked (a whole body: 200; a range: 206 naming
// exactly that range). HTTPS checks the server's certificate against the system's store (or
// caFile), always.
// libcurl on Linux (posix/), WinHTTP on Windows (win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HttpResult {
    uint64_t id = 0;            // As get returned it
    bool ok = false;            // A 200 answer received whole (get), or exactly the range asked (getRange)
    std::string problem;        // Why not ok, for the log ("HTTP 404", "Couldn't connect ...")
    std::vector<uint8_t> body;  // The answer's bytes when ok (for a range, exactly length bytes), but
                                // for those taken before by takeBodySoFar
};

class HttpTransfers {
public:
    HttpTransfers();
    ~HttpTransfers();
    HttpTransfers(const HttpTransfers&) = delete;
    HttpTransfers& operator=(const HttpTransfers&) = delete;

    std::string caFile;            // A PEM file of certificates to trust instead of the system's (tests)
    long stallSeconds = 10;        // A transfer that takes no byte for this long fails
    long connectSeconds = 10;      // A connection not made in this time fails
    long connectionsPerHost = 32;  // Transfers to one host at once (as many as objects in flight); the rest wait
    // A transfer taken from as it comes (takeBodySoFar) keeps about this many untaken bytes at
    // most: beyond, it reads nothing more until they are taken, and the server waits as for any
    // slow reader (the wait is not a stall). One never taken from is bounded by its size alone.
    size_t untakenBytes = 1u << 20;

    // Begins fetching url (http:// or https:// only; redirects are followed within those), an
    // answer of more than maxBytes failing; the transfer's id, or 0 when it cannot even begin.
    uint64_t get(const std::string& url, size_t maxBytes);
    // Begins fetching bytes [offset, offset + length) of url's body (url as for get) by a GET
    // with a Range header; the transfer's id, or 0 when it cannot even begin (length 0 among
    // them). It is ok only when the server answers 206 with a Content-Range of exactly that
    // range (the body's total size given or "*") and a body of exactly length bytes. Anything
    // else fails with a problem saying which: a 200 (the whole body: the server or a proxy
    // ignores ranges; given up at its first bytes, never read to its end), any other status
    // ("HTTP 416"), a 206 without a Content-Range or naming another range (as when the body is
    // shorter than offset + length), or a body shorter or longer than length.
    uint64_t getRange(const std::string& url, uint64_t offset, size_t length);
    // Moves the body bytes of a transfer under way that came since the last call to the end of
    // out; how many (0 for an id not under way). For a range they are bytes from its offset on, in
    // order, and only once its answer was found to be the range asked. They are bytes as they
    // came, not yet known to be whole: the transfer may still fail. The result at its end holds in
    // body only what was not taken this way, and the checks of its size count what was.
    size_t takeBodySoFar(uint64_t id, std::vector<uint8_t>& out);
    // Gives up a transfer under way; nothing is reported for it.
    void cancel(uint64_t id);
    // Moves the transfers on, waiting up to waitMilliseconds for something to happen, and
    // appends the ones that ended to done; false when none ended.
    bool poll(std::vector<HttpResult>& done, uint32_t waitMilliseconds);
    size_t active() const;
    uint64_t bytesReceived() const;  // Body bytes of every transfer so far

private:
    struct State;
    std::unique_ptr<State> state;
};
