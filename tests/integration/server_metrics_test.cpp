// vantor-server's /metrics: the counters a launcher's download and log-ins move, the text as
// promtool checks it, and a real Prometheus scraping it. promtool and prometheus are Debian's
// (scripts/bootstrap installs them); each test that needs one says so and skips without it.
#include "tests/integration/server_fixture.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/run_updater.h"

#include "local/launcher_install.h"
#include "update/chunking.h"
#include "update/game_updater.h"
#include "update/update_messages.h"

#include <csignal>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The body of GET http://127.0.0.1:port/path, or empty when there is none.
std::string HttpGet(uint16_t port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The five seconds bound each recv, not the whole exchange, so a server that goes silent ends
    // the read loop below instead of hanging the test.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive has the server close the connection after its answer. The
        // loop below relies on this: it reads until recv returns 0 and doesn't look at a
        // Content-Length.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                response.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t body = response.find("\r\n\r\n");
    // The 200 has to stand before the blank line that ends the headers, so a " 200 " inside the
    // body of an error page doesn't count as success. The 4 skips that blank line's "\r\n\r\n".
    return response.rfind("HTTP/1.", 0) == 0 && response.find(" 200 ") < body && body != std::string::npos
               ? response.substr(body + 4)
               : "";
}

// The value of the series written exactly as `series` (name and labels) in a metrics text; -1
// when it is missing.
double Value(const std::string& text, const std::string& series) {
    // The space after the name keeps a series from matching a longer one that begins the same way.
    // A match must also start its line: in "# TYPE vantor_release_files gauge" the name follows a
    // space, so the search moves on to the sample line.
    for (size_t at = text.find(series + " "); at != std::string::npos; at = text.find(series + " ", at + 1))
        if (at == 0 || text[at - 1] == '\n') return std::strtod(text.c_str() + at + series.size() + 1, nullptr);
    return -1;
}

// The name goes to the shell unquoted, so pass plain program names only.
bool HaveProgram(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

const std::vector<std::pair<std::string, std::string>> ReleaseFiles = {
    {"vantor.exe", PatternBytes(ChunkSize + 4321, 7)},  // two chunks
    {"launcher.txt", std::string(LauncherBuildId) + "\n"},
    {"data/empty.txt", ""},  // made by the launcher itself, never asked for
};

// What a fresh folder fetches of a release: every object of its files, once, but the chunk list
// of an empty file (the launcher makes an empty file itself). Bytes and count.
std::pair<double, double> ObjectsOfAFreshInstall(const std::string& release) {
    // Objects are stored under the hex digest of their bytes, so the digest of an encoded empty
    // list is the file name to leave out.
    const std::string emptyList = chunkDigestHex(digestOfBytes(encodeChunkList(ChunkList{})));
    double bytes = 0, count = 0;
    for (const auto& file : fs::recursive_directory_iterator(release + "/objects")) {
        if (!file.is_regular_file() || file.path().filename() == emptyList) continue;
        bytes += static_cast<double>(file.file_size());
        ++count;
    }
    return {bytes, count};
}

// Each test gets a fixture, and so a server, of its own; the exact counts expected below depend on
// no other test having moved them.
struct ServerMetricsTest : ::testing::Test {
    ServerFixture f;
    void SetUp() override {
        // Has to be set before start, which builds the server with it. The two network threads
        // give the two busy-time series that the first test adds up.
        f.adjust = [](ServerConfig& c) {
            c.metricsHost = "127.0.0.1";
            c.networkThreads = 2;
            c.limits.failedLogInsPerAccountAndAddress = 1;
        };
        ASSERT_EQ(f.start("metrics", ReleaseFiles), "");
        ASSERT_NE(f.server.metrics.port(), 0);
    }
    // A failed scrape gives an empty text, in which Value finds -1 for every series. Waiting for a
    // value of 0 therefore can't succeed because the server didn't answer.
    std::string scrape() { return HttpGet(f.server.metrics.port(), "/metrics"); }
    // Polls the served metrics until the series has the value; false (and the last text in
    // `text`) when it never does.
    bool waitFor(const std::string& series, double value, std::string& text) {
        return PollUntil([&] { text = scrape(); }, [&] { return Value(text, series) == value; }, 10000);
    }
    // A launcher's update run: the list and every file, ready to install.
    void download() {
        std::string game = f.root + "game/";
        fs::create_directories(game);
        // The updater lives only as long as this call. The wait for no connection in the
        // "updating" stage depends on it being gone by then.
        GameUpdater updater;
        // A failed ASSERT returns from this helper only; the calling test carries on with its own
        // checks.
        ASSERT_EQ(RunToEnd(updater, f.port(), game), UpdateState::ReadyToInstall) << updater.errorText();
    }
};

TEST_F(ServerMetricsTest, ADownloadAndLogInsMoveTheirCountersAndNoNameIsShown) {
    std::string text = scrape();
    ASSERT_NE(text, "");
    EXPECT_EQ(Value(text, "vantor_release_sequence"), 1);
    EXPECT_EQ(Value(text, "vantor_release_files"), 3);
    // An expected 0 also proves that the series is written before its first event, since a missing
    // one would read as -1.
    EXPECT_EQ(Value(text, "vantor_update_bytes_sent_total"), 0);
    EXPECT_EQ(Value(text, R"(vantor_account_requests_total{kind="password_login",result="ok"})"), 0);

    download();
    // The launcher takes the files by their chunks.
    auto [bytes, objects] = ObjectsOfAFreshInstall(f.root + "release");
    text = scrape();
    EXPECT_EQ(Value(text, "vantor_update_lists_sent_total"), 1) << text;
    // Comparing doubles with == is exact here: both sides are whole numbers far below 2^53.
    EXPECT_EQ(Value(text, "vantor_update_bytes_sent_total"), bytes);
    EXPECT_EQ(Value(text, "vantor_update_objects_sent_total"), objects);
    // Every byte went out as an object, so the counter of whole files stays at 0.
    EXPECT_EQ(Value(text, "vantor_update_files_sent_total"), 0);
    // The updater has gone: its connection and its download end with it.
    EXPECT_TRUE(waitFor(R"(vantor_connections{stage="updating"})", 0, text)) << text;
    // Read from the text that ended the wait above, so the figures belong to one moment. The same
    // holds after the other waits.
    EXPECT_EQ(Value(text, "vantor_update_downloads_active"), 0);
    EXPECT_GE(Value(text, "vantor_connections_opened_total"), 1);
    // Which thread served the connection isn't fixed, so only the sum of the two has to be above
    // zero.
    EXPECT_GT(Value(text, R"(vantor_network_thread_busy_seconds_total{thread="1"})") +
                  Value(text, R"(vantor_network_thread_busy_seconds_total{thread="2"})"),
              0);

    LinkClient client;
    ASSERT_TRUE(client.connect(f)) << client.link.errorText();
    EXPECT_TRUE(waitFor(R"(vantor_connections{stage="secured"})", 1, text)) << text;
    EXPECT_EQ(Value(text, R"(vantor_connections{stage="handshaking"})"), 0);

    // Kept in variables because the end of the test searches the metrics text for each of them.
    const std::string username = "metric_player", email = "metric.player@example.org", nickname = "Metronome";
    AccountRequestInput in = SignUpInput(username, email, nickname, "a good password");
    ASSERT_TRUE(client.answer(AccountRequestKind::SignUp, in).awaitingVerification);
    // The code exists only once the sign-up has been answered, so this can't move above it.
    std::string code = f.lastCode();
    in.code = code;
    ASSERT_TRUE(client.answer(AccountRequestKind::VerifyCode, in).ok);
    // The same input serves every request, so the used code is cleared before the log-ins.
    in.code = {};
    ASSERT_TRUE(client.answer(AccountRequestKind::PasswordLogIn, in).ok);
    // With one failure allowed per account and address, the second wrong password meets the limit.
    in.password = "not the password";
    EXPECT_FALSE(client.answer(AccountRequestKind::PasswordLogIn, in).ok);
    EXPECT_FALSE(client.answer(AccountRequestKind::PasswordLogIn, in).ok);
    in.rememberedToken = "0000000000000000000000000000000000000000000000000000000000000000";
    EXPECT_FALSE(client.answer(AccountRequestKind::TokenLogIn, in).ok);

    text = scrape();
    // The three password log-ins split into one ok, one refused (wrong password) and one limited.
    // The two that failed and the token log-in make up the three failed log-ins, one per reason.
    // Only the limited one counts as a limit refusal, and the sign-up's code is the one mail.
    const std::vector<std::pair<std::string, double>> expected = {
        {R"(vantor_secure_handshakes_total{result="secured"})", 1},
        {R"(vantor_secure_handshakes_total{result="failed"})", 0},
        {R"(vantor_account_requests_total{kind="sign_up",result="awaiting_verification"})", 1},
        {R"(vantor_account_requests_total{kind="verify_code",result="ok"})", 1},
        {R"(vantor_account_requests_total{kind="password_login",result="ok"})", 1},
        {R"(vantor_account_requests_total{kind="password_login",result="refused"})", 1},
        {R"(vantor_account_requests_total{kind="password_login",result="limited"})", 1},
        {R"(vantor_account_requests_total{kind="token_login",result="refused"})", 1},
        {R"(vantor_failed_logins_total{reason="wrong_password"})", 1},
        {R"(vantor_failed_logins_total{reason="failed_logins_per_account_and_address"})", 1},
        {R"(vantor_failed_logins_total{reason="expired_token"})", 1},
        {R"(vantor_limit_refusals_total{limit="failed_logins_per_account_and_address"})", 1},
        {R"(vantor_limit_refusals_total{limit="failed_logins_per_address"})", 0},
        {R"(vantor_mails_total{result="sent"})", 1},
        {R"(vantor_mails_total{result="failed"})", 0},
    };
    for (const auto& [series, value] : expected) EXPECT_EQ(Value(text, series), value) << series;
    // Nothing of the player's: no name, address or code.
    for (const std::string& secret : {username, email, nickname, code})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(ServerMetricsTest, PromtoolPassesTheTextAndARealPrometheusScrapesIt) {
    download();
    // Scraped before the check for the programs, so the download and the scrape are tested even
    // where the rest is skipped.
    const std::string text = scrape();
    ASSERT_NE(text, "");
    if (!HaveProgram("promtool") || !HaveProgram("prometheus"))
        GTEST_SKIP() << "promtool or prometheus is not installed (scripts/bootstrap installs Debian's)";

    WriteBytes(f.root + "metrics.txt", text);
    const std::string lint = f.root + "promtool.txt";
    // promtool reads the metrics from its standard input. "2>&1" comes after the output
    // redirection so that both streams land in the lint file, which has to stay empty as well as
    // the status being 0.
    int status = std::system(
        ("promtool check metrics <" + shellQuote(f.root + "metrics.txt") + " >" + shellQuote(lint) + " 2>&1").c_str());
    EXPECT_EQ(status, 0) << ReadBytes(lint);
    EXPECT_EQ(ReadBytes(lint), "");

    // Prometheus on a port of the system's choice, scraping every 200 ms into a folder of its own.
    WriteBytes(f.root + "prometheus.yml",
               "global:\n  scrape_interval: 200ms\n  scrape_timeout: 200ms\n"
               "scrape_configs:\n  - job_name: vantor\n    static_configs:\n"
               "      - targets: ['127.0.0.1:" +
                   std::to_string(f.server.metrics.port()) + "']\n");
    const std::string log = f.root + "prometheus.log";
    // Emptied before the fork, so that the child doesn't start with a copy of test output still
    // waiting to be written.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Prometheus logs to stderr, and the log is where its port is read from below.
        FILE* out = std::freopen(log.c_str(), "w", stderr);
        (void)out;
        execlp("prometheus", "prometheus", ("--config.file=" + f.root + "prometheus.yml").c_str(),
               ("--storage.tsdb.path=" + f.root + "tsdb").c_str(), "--web.listen-address=127.0.0.1:0",
               static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves without running the exit handlers and
        // destructors the child inherited from the test; 127 is the shell's status for a command
        // not found.
        _exit(127);
    }
    // This check has to come before Stop exists: with a failed fork's -1, its kill would signal
    // every process the user may signal.
    ASSERT_GT(pid, 0);
    // Stops Prometheus on every way out of the test, a failed ASSERT included. Being a local of
    // the test body, it runs before the fixture and its server are destroyed, and waitpid makes
    // sure the process has ended by then.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    uint16_t port = 0;
    const std::string listening = "msg=\"Listening on\" address=127.0.0.1:";
    ASSERT_TRUE(PollUntil(
        [&] {
            std::string l = ReadBytes(log);
            size_t at = l.find(listening);
            if (at != std::string::npos) port = static_cast<uint16_t>(std::atoi(l.c_str() + at + listening.size()));
        },
        [&] { return port != 0; }, 20000))
        << ReadBytes(log);

    // The scraped counter, as Prometheus's query interface answers it.
    std::string answer;
    // A sample is answered as [time, "value"], so 5 objects are looked for as "5"] with its
    // quotes, which 15 or 50 can't match. The cast to int matters: to_string of a double would
    // give 5.000000.
    const std::string wanted =
        "\"" + std::to_string(static_cast<int>(ObjectsOfAFreshInstall(f.root + "release").second)) + "\"]";
    EXPECT_TRUE(PollUntil([&] { answer = HttpGet(port, "/api/v1/query?query=vantor_update_objects_sent_total"); },
                          [&] { return answer.find(wanted) != std::string::npos; }, 30000))
        << answer << "\n"
        << ReadBytes(log);
    EXPECT_NE(answer.find("\"job\":\"vantor\""), std::string::npos) << answer;
    // Prometheus sets "up" itself, to 1 for a target whose last scrape succeeded.
    answer = HttpGet(port, "/api/v1/query?query=up");
    EXPECT_NE(answer.find("\"1\"]"), std::string::npos) << answer;
}

TEST_F(ServerMetricsTest, TheReleaseGaugesFollowALivePublish) {
    std::string text;
    ASSERT_TRUE(waitFor("vantor_release_sequence", 1, text)) << text;
    // Added to the folder the first release was made from, so the second release holds the three
    // files and this one: 4.
    WriteBytes(f.root + "source/data/new.txt", "a file more");
    std::vector<uint8_t> secret;
    ASSERT_EQ(ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret), "");
    // The server gets no signal or call after this; the wait below passes only if it finds the new
    // release by itself.
    ASSERT_EQ(PublishRelease(f.root + "source", f.root + "release", "2.0 (test)", std::nullopt, secret, {}), "");
    EXPECT_TRUE(waitFor("vantor_release_sequence", 2, text)) << text;
    EXPECT_EQ(Value(text, "vantor_release_files"), 4);
}

TEST(ServerMetricsStart, APortInUseIsRefusedByName) {
    ServerFixture taken;
    taken.adjust = [](ServerConfig& c) {
        c.metricsHost = "127.0.0.1";
        c.networkThreads = 1;
    };
    ASSERT_EQ(taken.start("metrics-taken", ReleaseFiles), "");
    ServerFixture second;
    second.adjust = [&](ServerConfig& c) {
        c.metricsHost = "127.0.0.1";
        // Read when second starts, by which time taken is already listening and its port is known.
        // taken stays alive to the end of the test, so the port stays occupied.
        c.metricsPort = taken.server.metrics.port();
        c.networkThreads = 1;
    };
    EXPECT_EQ(second.start("metrics-second", ReleaseFiles),
              "Couldn't serve the metrics on 127.0.0.1:" + std::to_string(taken.server.metrics.port()) +
                  " (is the port in use, or the address not this machine's?)");
}

}  // namespace
