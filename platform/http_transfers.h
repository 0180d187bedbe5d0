// HTTP(S) downloads, several at once: whole bodies fetched by GET, each bounded in size, each
// given up when its connection fails, when it stalls or when the server answers other than
// 200. HTTPS checks the server's certificate against the system's store (or caFile), always.
// Linux only for now (libcurl): the Windows build has no implementation of it yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HttpResult {
    uint64_t id = 0;            // As get returned it
    bool ok = false;            // A 200 answer, received whole
    std::string problem;        // Why not ok, for the log ("HTTP 404", "Couldn't connect ...")
    std::vector<uint8_t> body;  // The answer's bytes when ok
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

    // Begins fetching url (http:// or https:// only; redirects are followed within those), an
    // answer of more than maxBytes failing; the transfer's id, or 0 when it cannot even begin.
    uint64_t get(const std::string& url, size_t maxBytes);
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
