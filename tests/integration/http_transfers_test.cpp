// Ranged GETs of HttpTransfers: exact ranges from a real nginx, and every way an answer can fail
// to be the range asked, from a loopback server that answers each request with one canned reply.
#include "platform/http_transfers.h"
#include "tests/support/loopback_tcp.h"
#include "tests/support/test_nginx.h"

#include <gtest/gtest.h>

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

}  // namespace

TEST(HttpTransfers, RangesFromNginxAreExactlyTheBytesAsked) {
    NEED_TEST_NGINX(nginx);
    std::string body;
    for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + (i * 7 + i / 251) % 26);
    nginx.serve("data/file.bin", body);
    HttpTransfers http;
    std::string url = nginx.http + "/data/file.bin";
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
    // Taken as it comes: the pieces and what the end leaves make the range, counted once.
    {
        uint64_t before = http.bytesReceived();
        uint64_t id = http.getRange(url, 1000, 250000);
        std::vector<uint8_t> taken;
        std::vector<HttpResult> done;
        while (done.empty()) {
            http.poll(done, 5);
            http.takeBodySoFar(id, taken);
        }
        ASSERT_TRUE(done[0].ok) << done[0].problem;
        taken.insert(taken.end(), done[0].body.begin(), done[0].body.end());
        EXPECT_EQ(Text(taken), body.substr(1000, 250000));
        EXPECT_EQ(http.bytesReceived() - before, 250000u);
        EXPECT_EQ(http.takeBodySoFar(id, taken), 0u) << "nothing of a transfer that ended";
    }
    // A taker that falls behind: the transfer holds about untakenBytes for it, no more, and
    // goes on once they are taken.
    {
        HttpTransfers slow;
        slow.untakenBytes = 16 * 1024;
        uint64_t id = slow.getRange(url, 0, body.size());
        std::vector<uint8_t> taken;
        EXPECT_EQ(slow.takeBodySoFar(id, taken), 0u);  // Nothing yet, but it is taken from as it comes
        std::vector<HttpResult> done;
        for (int i = 0; i < 40 && done.empty(); ++i) slow.poll(done, 5);  // Not taken meanwhile
        ASSERT_TRUE(done.empty()) << "the transfer ended without its taker";
        std::vector<uint8_t> held;
        slow.takeBodySoFar(id, held);
        EXPECT_LE(held.size(), slow.untakenBytes + 256 * 1024);  // One read's worth past the bound
        taken.insert(taken.end(), held.begin(), held.end());
        while (done.empty()) {
            slow.poll(done, 5);
            slow.takeBodySoFar(id, taken);
        }
        ASSERT_TRUE(done[0].ok) << done[0].problem;
        taken.insert(taken.end(), done[0].body.begin(), done[0].body.end());
        EXPECT_EQ(Text(taken), body);
    }
    HttpResult missing = WaitFor(http, http.getRange(nginx.http + "/data/none.bin", 0, 5));
    EXPECT_EQ(missing.problem, "HTTP 404");
    EXPECT_EQ(http.getRange(url, 0, 0), 0u);
}

TEST(HttpTransfers, AnAnswerOtherThanTheRangeAskedFails) {
    // Every case asks for bytes 10-19.
    const std::string ten = "0123456789";
    struct Case {
        const char* what;
        std::string answer;
        std::string problem;       // Empty: ok
        bool headRefused = false;  // Refused at its head: nothing of it is handed out as it comes
    };
    std::string bigBody(1 << 20, 'x');
    const std::vector<Case> cases = {
        {"exact, total unknown",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/*\r\nContent-Length: 10\r\n\r\n" + ten, ""},
        {"exact, total known",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 10\r\n\r\n" + ten, ""},
        {"the whole body",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" + bigBody,
         "HTTP 200 with the whole body where a range was asked (ranges not served)", true},
        {"another range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/50\r\nContent-Length: 10\r\n\r\n" + ten,
         "HTTP 206 with the range \"bytes 0-9/50\" where bytes 10-19 were asked", true},
        {"no Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + ten,
         "HTTP 206 without a Content-Range", true},
        {"a short body",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 6\r\n\r\n012345",
         "a range of 6 bytes where 10 were asked"},
        {"a long body",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 16\r\n\r\n0123456789abcdef",
         "a range longer than the 10 bytes asked"},
        {"an empty body", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-19/50\r\nContent-Length: 0\r\n\r\n",
         "a range of 0 bytes where 10 were asked"},
        {"an error", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", "HTTP 503", true},
    };
    HttpTransfers http;
    for (const Case& c : cases) {
        CannedHttpServer server(c.answer);
        ASSERT_NE(server.port(), 0);
        // Taken as it comes, as a mirror's ranges are.
        uint64_t id = http.getRange(server.url(), 10, 10);
        std::vector<uint8_t> early;
        std::vector<HttpResult> done;
        for (int i = 0; i < 6000 && done.empty(); ++i) {
            http.poll(done, 10);
            http.takeBodySoFar(id, early);
        }
        ASSERT_EQ(done.size(), 1u) << c.what;
        const HttpResult& r = done[0];
        EXPECT_EQ(r.ok, c.problem.empty()) << c.what << ": " << r.problem;
        EXPECT_EQ(r.problem, c.problem) << c.what;
        EXPECT_EQ(r.ok ? Text(early) + Text(r.body) : Text(r.body), r.ok ? ten : "") << c.what;
        EXPECT_TRUE(!c.headRefused || early.empty()) << c.what;
    }
}
