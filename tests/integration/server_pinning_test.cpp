// vantor-server as a server other than the official one: the launcher records its key on the
// first secured connection, takes it again in a later run, and refuses it once the key changes.
#include "tests/integration/server_fixture.h"

#include "build_settings.h"

namespace {

class ServerPinning : public ::testing::Test {
protected:
    ServerFixture server;
    TempFolder temp{"server-pinning"};
    std::string record = temp.path("VantorLauncher/known-servers.txt");

    void SetUp() override {
        // Served from this thread, so the test may look at the server's peers and change its key.
        server.adjust = [](ServerConfig& config) { config.networkThreads = 1; };
        ASSERT_EQ(server.start(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                               {{"vantor.exe", "game"}}, "1.0 (test)", false),
                  "");
    }
    void serveAndPoll(ServerLink& link) {
        ServeOnce(server.server, 0);
        link.poll();
    }
    // Opens a launcher's link as a fresh run would, with the record file, and waits for the outcome.
    void connect(ServerLink& link, const std::string& setting) {
        link.knownServers.setRecordFile(record);
        link.open("127.0.0.1", server.port(), setting);
        ASSERT_TRUE(
            PollUntil([&] { serveAndPoll(link); }, [&] { return link.secured() || !link.errorText().empty(); }));
    }
    bool playAsGuest(ServerLink& link) {
        bool inFlight = false;
        link.replies.clear();
        link.sendAccountRequest(AccountRequestKind::PlayAsGuest, {}, inFlight);
        return inFlight && PollUntil([&] { serveAndPoll(link); }, [&] { return !link.replies.empty(); }) &&
               link.replies.front().ok;
    }
    bool anyPeerKeyed() const {
        for (const auto& [id, peer] : server.server.shards.front()->peers)
            if (peer.stage == PeerStage::Secured) return true;
        return false;
    }
    std::string recordLine(const KeyPair& keys) const {
        return "127.0.0.1:" + std::to_string(server.port()) + " " + toHex(publicHalf(keys)) + "\r\n";
    }
};

}  // namespace

TEST_F(ServerPinning, FirstVisitSameKeyAndAChangedKey) {
    {
        ServerLink firstRun;
        connect(firstRun, server.address());
        ASSERT_TRUE(firstRun.secured()) << firstRun.errorText();
        EXPECT_TRUE(playAsGuest(firstRun));
        firstRun.close();
    }
    const std::string recorded = ReadBytes(record);
    EXPECT_NE(recorded.find(recordLine(server.server.staticKeys)), std::string::npos) << recorded;

    {
        ServerLink nextRun;
        connect(nextRun, server.address());
        ASSERT_TRUE(nextRun.secured()) << nextRun.errorText();
        EXPECT_TRUE(playAsGuest(nextRun));
        nextRun.close();
    }
    EXPECT_EQ(ReadBytes(record), recorded);

    // The operator (or someone on the path) now answers at that address with another key.
    server.server.staticKeys = makeKeyPair();
    PollUntil([&] { ServeOnce(server.server, 1); }, [&] { return server.server.shards.front()->peers.empty(); });
    ServerLink changed;
    connect(changed, server.address());
    EXPECT_EQ(changed.errorText(), ChangedServerKeyText);
    EXPECT_FALSE(changed.secured());
    bool inFlight = false;
    AccountRequestInput input;
    input.username = "alice_01";
    input.password = "correct horse";
    EXPECT_EQ(changed.sendAccountRequest(AccountRequestKind::PasswordLogIn, input, inFlight).text,
              ChangedServerKeyText);
    EXPECT_FALSE(inFlight);
    for (int i = 0; i < 50; ++i) serveAndPoll(changed);
    EXPECT_FALSE(server.server.shards.front()->peers.empty()) << "the connection itself stays, carrying nothing";
    EXPECT_FALSE(anyPeerKeyed()) << "no ClientKey reached the server";
    EXPECT_EQ(ReadBytes(record), recorded) << "the first key stays recorded";
}

TEST_F(ServerPinning, TheOfficialSettingIgnoresTheRecord) {
    if (toHex(publicHalf(server.server.staticKeys)) != BuildSettings::OfficialServerKeyHex)
        GTEST_SKIP() << "this build pins a release key, not the development one";
    const std::string planted = recordLine(makeKeyPair());
    WriteBytes(record, planted);
    ServerLink link;
    connect(link, BuildSettings::FallbackIpv4);
    ASSERT_TRUE(link.secured()) << link.errorText();
    EXPECT_TRUE(playAsGuest(link));
    EXPECT_EQ(ReadBytes(record), planted);
}
