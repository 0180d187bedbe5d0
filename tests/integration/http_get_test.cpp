// HttpTransfers' whole-body GETs against a real nginx that tests/with-nginx starts beside the
// program (for a Windows one under Wine, on the Linux side): several at once, the bound on an
// answer, redirects only within HTTP and HTTPS, connections refused and stalled, HTTPS trusted
// only for the test authority's certificate made out to the address asked, and the proxy the
// system names.
#include "platform/http_transfers.h"
#include "tests/support/loopback_tcp.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/test_nginx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every result of the transfers under way, by id, once all ended (or a minute passed).
std::map<uint64_t, HttpResult> WaitForAll(HttpTransfers& http) {
    std::map<uint64_t, HttpResult> results;
    std::vector<HttpResult> done;
    auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (http.active() > 0 && std::chrono::steady_clock::now() < giveUpAt) {
        done.clear();
        http.poll(done, 100);
        for (HttpResult& r : done) results[r.id] = std::move(r);
    }
    return results;
}

HttpResult Fetch(HttpTransfers& http, const std::string& url, size_t maxBytes = 1 << 24) {
    uint64_t id = http.get(url, maxBytes);
    if (id == 0) return HttpResult{0, false, "could not begin", {}};
    auto results = WaitForAll(http);
    if (!results.count(id)) return HttpResult{id, false, "never ended", {}};
    return results[id];
}

}  // namespace

TEST(HttpGet, SeveralBodiesAtOnceEachWholeOrItsHttpStatus) {
    NEED_TEST_NGINX(nginx);
    const std::map<std::string, std::string> files = {
        {"empty.bin", ""}, {"small.txt", "a small file\n"}, {"big.bin", PatternBytes(3 * 1024 * 1024 + 17, 1)}};
    for (const auto& [name, bytes] : files) nginx.serve("data/" + name, bytes);
    HttpTransfers http;
    http.connectionsPerHost = 2;  // The rest wait their turn
    std::map<uint64_t, std::string> asked;
    for (int round = 0; round < 3; ++round)
        for (const auto& [name, bytes] : files) asked[http.get(nginx.http + "/data/" + name, bytes.size())] = name;
    uint64_t missing = http.get(nginx.http + "/data/none.bin", 100);
    ASSERT_EQ(asked.count(0), 0u);
    EXPECT_EQ(http.active(), asked.size() + 1);
    auto results = WaitForAll(http);
    ASSERT_EQ(results.size(), asked.size() + 1);
    uint64_t total = 0;
    for (const auto& [id, name] : asked) {
        EXPECT_TRUE(results[id].ok) << name << ": " << results[id].problem;
        EXPECT_EQ(Text(results[id].body), files.at(name)) << name;
        total += files.at(name).size();
    }
    EXPECT_FALSE(results[missing].ok);
    EXPECT_EQ(results[missing].problem, "HTTP 404");
    EXPECT_TRUE(results[missing].body.empty());
    EXPECT_GE(http.bytesReceived(), total);
    EXPECT_EQ(http.active(), 0u);
    std::vector<HttpResult> none;
    EXPECT_FALSE(http.poll(none, 0));
}

TEST(HttpGet, AnAnswerLargerThanItsBoundFails) {
    NEED_TEST_NGINX(nginx);
    const std::string bytes = PatternBytes(300000, 2);
    nginx.serve("bound.bin", bytes);
    HttpTransfers http;
    HttpResult exact = Fetch(http, nginx.http + "/bound.bin", bytes.size());
    EXPECT_TRUE(exact.ok) << exact.problem;
    EXPECT_EQ(Text(exact.body), bytes);
    HttpResult over = Fetch(http, nginx.http + "/bound.bin", bytes.size() - 1);
    EXPECT_FALSE(over.ok);
    EXPECT_TRUE(over.body.empty());
    EXPECT_NE(over.problem.find("larger"), std::string::npos) << over.problem;
}

TEST(HttpGet, RedirectsAreFollowedWithinHttpAndHttpsOnly) {
    NEED_TEST_NGINX(nginx);
    nginx.serve("moved.txt", "where it went\n");
    HttpTransfers http;
    http.caFile = nginx.ca;
    for (const char* way : {"absolute", "relative", "to-https"}) {
        HttpResult r = Fetch(http, nginx.http + "/redirect/" + way + "/moved.txt");
        EXPECT_TRUE(r.ok) << way << ": " << r.problem;
        EXPECT_EQ(Text(r.body), "where it went\n") << way;
    }
    for (const char* way : {"to-ftp", "loop"}) {
        HttpResult r = Fetch(http, nginx.http + "/redirect/" + way + "/moved.txt");
        EXPECT_FALSE(r.ok) << way;
        EXPECT_FALSE(r.problem.empty()) << way;
        EXPECT_TRUE(r.body.empty()) << way;
    }
    uint64_t id = http.get(nginx.http.replace(0, 4, "ftp") + "/never-asked.txt", 100);
    if (id != 0) {
        auto results = WaitForAll(http);
        EXPECT_FALSE(results[id].ok);
    }
    EXPECT_EQ(nginx.logText().find("never-asked"), std::string::npos);
}

TEST(HttpGet, ARefusedOrSilentServerFailsInItsTime) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    HttpTransfers http;
    http.stallSeconds = 1;
    auto start = std::chrono::steady_clock::now();
    HttpResult refused = Fetch(http, "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x");
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.problem.empty());
    HttpResult stalled = Fetch(http, "http://127.0.0.1:" + std::to_string(silent.port()) + "/x");
    EXPECT_FALSE(stalled.ok);
    EXPECT_FALSE(stalled.problem.empty());
    // A second to stall, with room for a slow machine: far from the 10 s of the default.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(HttpGet, HttpsIsTrustedOnlyThroughTheTestAuthorityForTheAddressAsked) {
    NEED_TEST_NGINX(nginx);
    nginx.serve("secret.txt", "over TLS\n");
    HttpTransfers trusting;
    trusting.caFile = nginx.ca;
    HttpResult r = Fetch(trusting, nginx.https + "/secret.txt");
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(Text(r.body), "over TLS\n");

    struct Case {
        const char* what;
        std::string caFile;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"the system's store, which lacks the test authority", "", nginx.https},
        {"another authority", nginx.otherCa, nginx.https},
        {"a certificate made out to another name", nginx.ca, nginx.wrongName},
        {"no certificate file", nginx.root + "/no-such.pem", nginx.https},
    };
    std::vector<std::string> neverAsked;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string name = "refused-" + std::to_string(i) + ".txt";
        nginx.serve(name, "over TLS\n");
        HttpTransfers http;
        http.caFile = c.caFile;
        HttpResult refused = Fetch(http, c.url + "/" + name);
        EXPECT_FALSE(refused.ok) << c.what;
        EXPECT_TRUE(refused.body.empty()) << c.what;
        EXPECT_NE(refused.problem.find("certificate"), std::string::npos) << c.what << ": " << refused.problem;
        // Refused in the handshake, before the request went out. (A certificate checked here
        // against caFile alone is checked once the handshake is done: its request went out,
        // its answer is never read.)
        if (c.caFile.empty() || c.url == nginx.wrongName) neverAsked.push_back(name);
    }
    std::string log = nginx.logText();
    for (const std::string& name : neverAsked)
        EXPECT_EQ(log.find(name), std::string::npos) << name << ": nothing was asked of a server not trusted";
}

TEST(HttpGet, ACancelledTransferIsNeverReported) {
    NEED_TEST_NGINX(nginx);
    nginx.serve("long.bin", PatternBytes(8 * 1024 * 1024, 3));
    nginx.serve("short.txt", "short\n");
    HttpTransfers http;
    uint64_t cancelled = http.get(nginx.http + "/long.bin", 1 << 24);
    uint64_t kept = http.get(nginx.http + "/short.txt", 100);
    std::vector<HttpResult> done;
    http.poll(done, 0);
    http.cancel(cancelled);
    auto results = WaitForAll(http);
    for (const HttpResult& r : done) results[r.id] = r;
    EXPECT_EQ(results.count(cancelled), 0u);
    ASSERT_EQ(results.count(kept), 1u);
    EXPECT_EQ(Text(results[kept].body), "short\n");
    EXPECT_EQ(http.active(), 0u);
}

TEST(HttpGet, TheProxyTheSystemNamesIsFollowed) {
    // Run by http_transfers_proxy_test, through tests/with-nginx --proxy, which names its proxy in
    // the http_proxy variable: the system's setting on Linux, and under Wine where its registry
    // names none. (On Windows itself the setting is the system's, which a test does not change.)
    NEED_TEST_NGINX(nginx);
    if (TestNginx::env("http_proxy") != nginx.proxy) GTEST_SKIP() << "http_proxy does not name the test's proxy";
    nginx.serve("through-the-proxy.txt", "proxied\n");
    HttpTransfers http;
    HttpResult r = Fetch(http, nginx.http + "/through-the-proxy.txt");
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(Text(r.body), "proxied\n");
    // The proxy logs the request once it has passed the answer on.
    auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadBytes(Utf8Path(nginx.proxyLog)).find("through-the-proxy.txt") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadBytes(Utf8Path(nginx.proxyLog)).find("through-the-proxy.txt"), std::string::npos)
        << "the request went round the proxy";
}
