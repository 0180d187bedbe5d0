// Ranged GETs of HttpTransfers: exact ranges from a real nginx, and every way an answer can fail
// to be the range asked, from a loopback server that answers each request with one canned reply.
#include "platform/http_transfers.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Ends when one transfer ended (or a minute passed): its result.
HttpResult WaitFor(HttpTransfers& http, uint64_t id) {
    std::vector<HttpResult> done;
    for (int i = 0; i < 600 && done.empty(); ++i) http.poll(done, 100);
    if (done.empty()) return HttpResult{id, false, "never ended", {}};
    EXPECT_EQ(done.front().id, id);
    return done.front();
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Answers every request on a loopback port with `answer`, then closes the connection.
struct CannedServer {
    int listener = -1;
    uint16_t port = 0;
    std::string answer;
    std::atomic<bool> stopping{false};
    std::thread thread;

    explicit CannedServer(std::string reply) : answer(std::move(reply)) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            for (;;) {
                int c = accept(listener, nullptr, nullptr);
                if (c < 0 || stopping) {
                    if (c >= 0) close(c);
                    return;
                }
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = read(c, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<size_t>(n));
                }
                for (size_t sent = 0; sent < answer.size();) {
                    ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                close(c);
            }
        });
    }
    ~CannedServer() {
        stopping = true;
        shutdown(listener, SHUT_RDWR);  // Wakes accept
        if (thread.joinable()) thread.join();
        close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/file"; }
};

}  // namespace

TEST(HttpTransfers, RangesFromNginxAreExactlyTheBytesAsked) {
    TempFolder temp("http-ranges");
    std::string body;
    for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + (i * 7 + i / 251) % 26);
    WriteBytes(temp.path("www/data/file.bin"), body);
    NginxServer nginx;
    std::string why = nginx.start(temp.path("www"), temp.path("nginx"));
    if (!why.empty()) GTEST_SKIP() << why;
    HttpTransfers http;
    std::string url = nginx.url() + "/data/file.bin";
    struct Case {
        uint64_t offset;
        size_t length;
    };
    for (Case c : {Case{0, 1}, Case{0, body.size()}, Case{12345, 100000}, Case{body.size() - 1, 1}}) {
        HttpResult r = WaitFor(http, http.getRange(url, c.offset, c.length));
        ASSERT_TRUE(r.ok) << c.offset << "+" << c.length << ": " << r.problem;
        EXPECT_EQ(Text(r.body), body.substr(c.offset, c.length)) << c.offset << "+" << c.length;
    }
    // A range reaching past the end: nginx serves what there is, under a Content-Range naming
    // less than was asked; a range wholly past it is refused.
    HttpResult past = WaitFor(http, http.getRange(url, body.size() - 10, 20));
    EXPECT_FALSE(past.ok);
    EXPECT_NE(past.problem.find("with the range \"bytes 299990-299999/300000\""), std::string::npos) << past.problem;
    HttpResult beyond = WaitFor(http, http.getRange(url, body.size(), 5));
    EXPECT_FALSE(beyond.ok);
    EXPECT_EQ(beyond.problem, "HTTP 416");
    HttpResult missing = WaitFor(http, http.getRange(nginx.url() + "/data/none.bin", 0, 5));
    EXPECT_EQ(missing.problem, "HTTP 404");
    EXPECT_EQ(http.getRange(url, 0, 0), 0u);
}

TEST(HttpTransfers, AnAnswerOtherThanTheRangeAskedFails) {
    // Every case asks for bytes 10-19.
    const std::string ten = "0123456789";
    struct Case {
        const char* what;
        std::string answer;
        std::string problem;  // Empty: ok
    };
    std::string bigBody(1 << 20, 'x');
    const std::vector<Case> cases = {
        {"exact, total unknown",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/*\r\nContent-Length: 10\r\n\r\n" + ten, ""},
        {"exact, total known",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 10\r\n\r\n" + ten, ""},
        {"the whole body",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody,
         "HTTP 200 with the whole body where a range was asked (ranges not served)"},
        {"another range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/50\r\nContent-Length: 10\r\n\r\n" + ten,
         "HTTP 206 with the range \"bytes 0-9/50\" where bytes 10-19 were asked"},
        {"no Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + ten,
         "HTTP 206 without a Content-Range"},
        {"a short body",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 6\r\n\r\n012345",
         "a range of 6 bytes where 10 were asked"},
        {"a long body",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
         "a range longer than the 10 bytes asked"},
        {"an empty body", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 0\r\n\r\n",
         "a range of 0 bytes where 10 were asked"},
        {"an error", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", "HTTP 503"},
    };
    HttpTransfers http;
    for (const Case& c : cases) {
        CannedServer server(c.answer);
        ASSERT_NE(server.port, 0);
        HttpResult r = WaitFor(http, http.getRange(server.url(), 10, 10));
        EXPECT_EQ(r.ok, c.problem.empty()) << c.what << ": " << r.problem;
        EXPECT_EQ(r.problem, c.problem) << c.what;
        EXPECT_EQ(Text(r.body), r.ok ? ten : "") << c.what;
    }
}
