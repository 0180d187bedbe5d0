// ServerLink against a scripted account server on loopback: the handshake, every request kind,
// documents across reconnections, the error texts and the supervisor's timers on a driven clock.
#include <gtest/gtest.h>

#include <fstream>

#include "build_settings.h"
#include "net/link_supervisor.h"
#include "net/server_link.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_folder.h"

namespace {

// Each test gets its own clock, peer, link and supervisor, so nothing carries over. The link is
// built from a reference to the clock, so the clock has to be declared before it.
struct LinkFixture : testing::Test {
    ManualClock clock;
    ScriptedPeer peer;
    ServerLink link{clock};
    // Made afresh for each test, so it isn't the key the build pins. That is why opening with the
    // official setting fails on the key unless a test swaps in the official pair.
    KeyPair serverKeys = makeKeyPair();
    // The supervisor and the request flag, as the frame loop keeps them.
    LinkSupervisor supervisor;
    // Passed by reference to sendAccountRequest, which raises it, and to the supervisor's step,
    // which lowers it when the link is lost. The fixture doesn't lower it when a reply arrives;
    // tests that send again do that themselves.
    bool requestInFlight = false;

    // The peer has to be started before a test calls setting() or open(), since both ask it for
    // its port.
    void SetUp() override {
        ASSERT_EQ(peer.start(), "");
        peer.enableAccountServer(serverKeys);
    }
    // A setting that is not the official server, so any key is accepted.
    std::string setting() const { return "127.0.0.1:" + std::to_string(peer.port()); }
    // The connection goes to the loopback peer whatever the argument; only the setting text
    // changes. A test can thus have the link treat the local peer as the official server by
    // passing FallbackIpv4.
    void open(const std::string& serverSetting = "") {
        link.open("127.0.0.1", peer.port(), serverSetting.empty() ? setting() : serverSetting);
    }
    // One frame of the loop's network part.
    bool frame() {
        // Polling comes first, so that the supervisor judges the state this frame's packets have
        // just produced. The result is true only on the one frame that reports the return, so a
        // caller that needs it must keep it.
        link.poll();
        return supervisor.step(link, clock.now(), requestInFlight) == SupervisorEvent::CameBack;
    }
    // Runs the peer and whole frames in turn until done() holds. The manual clock stands still
    // meanwhile, so reconnections and time-outs come due only where a test advances it.
    bool waitFor(const std::function<bool()>& done) {
        return pumpUntil(
            peer, [&] { frame(); }, done);
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so after a failure the
    // test's later lines still run on an unsecured link.
    void waitSecured() {
        ASSERT_TRUE(waitFor([&] { return link.secured(); })) << link.errorText();
    }
};

// The token is derived from the name, so a test can check that both fields came from the same
// reply: "ada" brings "token-of-ada".
AccountReply namedReply(const std::string& username) {
    AccountReply reply;
    reply.ok = true;
    reply.username = username;
    reply.token = "token-of-" + username;
    return reply;
}

// The development key pair; true when its public half is this build's official key (a build
// made for release keys pins another).
bool OfficialDevelopmentKeyPair(KeyPair& official) {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/server.secret");
    std::string secretHex;
    in >> secretHex;
    std::array<uint8_t, 32> secret{};
    // EXPECT, because ASSERT can't be used in a function that returns a value. A bad key file is
    // therefore recorded as a failure while the function goes on to the comparison.
    EXPECT_TRUE(fromHex(secretHex, secret)) << "server/dev-keys/server.secret";
    EXPECT_TRUE(keyPairFromSecret(secret, official));
    // Compares hex text, not bytes, so the build setting has to be spelled just as toHex writes
    // it.
    return toHex(publicHalf(official)) == BuildSettings::OfficialServerKeyHex;
}

}  // namespace

TEST_F(LinkFixture, HandshakeAndARoundTripForEveryRequestKind) {
    // The reply's name carries the raw kind number the server read, which lets the loop below tie
    // each reply to its own request.
    peer.onAccountRequest = [](const AccountRequest& request) {
        return namedReply("kind" + std::to_string(request.rawKind));
    };
    open();
    // Before the link is secured a request is turned down with a status text and the flag stays
    // low; otherwise the interface would wait for a reply to something that was never sent.
    EXPECT_EQ(link.sendAccountRequest(AccountRequestKind::PasswordLogIn, {}, requestInFlight).text,
              "Connecting to the server...");
    EXPECT_FALSE(requestInFlight);
    waitSecured();
    EXPECT_TRUE(peer.host.isKeyed(peer.lastPeer()));
    EXPECT_EQ(link.serverText, "Welcome");
    EXPECT_EQ(link.serverStaticKey, publicHalf(serverKeys));

    // Every field is filled in with a distinct value, so that one taken from the wrong source
    // shows up in the comparison below.
    AccountRequestInput input;
    input.username = "ada";
    input.password = "hunter22";
    input.email = "ada@example.org";
    input.nickname = "Ada";
    input.code = "ABC1234";  // Longer than a code: only six characters go out
    input.newPassword = "new-secret";
    input.acceptedTermsVersion = 3;
    // Too large for the 16 bits it travels in. It has to arrive as 65535, the highest value, where
    // plain truncation would give 70000 - 65536 = 4464.
    input.acceptedPrivacyVersion = 70000;
    input.rememberedUsername = "remembered";
    input.rememberedToken = "tok-remembered";

    struct Expect {
        AccountRequestKind kind;
        std::string username, credential, email;
    };
    // Three kinds depart from the plain username, password and email: a token log-in takes the
    // remembered pair, a reset code request puts the username in the email field, and a new
    // password travels as the credential.
    const std::vector<Expect> expectations = {
        {AccountRequestKind::PasswordLogIn, "ada", "hunter22", "ada@example.org"},
        {AccountRequestKind::SignUp, "ada", "hunter22", "ada@example.org"},
        {AccountRequestKind::TokenLogIn, "remembered", "tok-remembered", "ada@example.org"},
        {AccountRequestKind::VerifyCode, "ada", "hunter22", "ada@example.org"},
        {AccountRequestKind::SendResetCode, "ada", "hunter22", "ada"},
        {AccountRequestKind::SetNewPassword, "ada", "new-secret", "ada@example.org"},
        {AccountRequestKind::PlayAsGuest, "ada", "hunter22", "ada@example.org"},
    };
    for (const Expect& e : expectations) {
        SCOPED_TRACE(static_cast<int>(e.kind));
        // The previous round raised the flag and its reply didn't lower it, so without this the
        // check after the send would prove nothing.
        requestInFlight = false;
        const LinkStatus status = link.sendAccountRequest(e.kind, input, requestInFlight);
        EXPECT_EQ(status.text, "One moment...");
        EXPECT_EQ(status.colour, StatusColour::Dim);
        EXPECT_TRUE(requestInFlight);
        ASSERT_TRUE(waitFor([&] { return !link.replies.empty(); }));
        const AccountRequest& seen = peer.accountRequests.back();
        EXPECT_EQ(seen.kind, e.kind);
        // The request has to carry the nonce of the present session, which a new hello replaces.
        EXPECT_EQ(seen.sessionNonce, link.sessionNonce);
        EXPECT_EQ(seen.username, e.username);
        EXPECT_EQ(seen.credential, e.credential);
        EXPECT_EQ(seen.email, e.email);
        EXPECT_EQ(seen.clientFlag, 1);
        EXPECT_EQ(seen.nickname, "Ada");
        EXPECT_EQ(seen.code, "ABC123");
        EXPECT_EQ(seen.termsVersion, 3);
        EXPECT_EQ(seen.privacyVersion, 65535);
        // Compared while this request is still the latest one, because the next request replaces
        // the link's reply keys.
        EXPECT_EQ(seen.replyPublicKey, publicHalf(link.replyKeys));
        const AccountReply reply = link.replies.front();
        // Taken off the queue so that the next round's wait ends on its own reply and not on this
        // one.
        link.replies.pop_front();
        EXPECT_EQ(reply.username, "kind" + std::to_string(static_cast<int>(e.kind)));
        EXPECT_EQ(reply.token, "token-of-" + reply.username);
    }
}

// The refusal leaves ok at its default and fills in only the message. It lands in the same queue
// as a success, so whoever reads the queue has to look at ok.
TEST_F(LinkFixture, ARefusalArrivesAsAPlainReply) {
    peer.onAccountRequest = [](const AccountRequest&) {
        AccountReply refusal;
        refusal.message = "Wrong password";
        return refusal;
    };
    open();
    waitSecured();
    // The input is empty, yet the request goes out: the link doesn't check the fields and leaves
    // judging them to the server.
    link.sendAccountRequest(AccountRequestKind::PasswordLogIn, {}, requestInFlight);
    ASSERT_TRUE(waitFor([&] { return !link.replies.empty(); }));
    EXPECT_FALSE(link.replies.front().ok);
    EXPECT_EQ(link.replies.front().message, "Wrong password");
}

TEST_F(LinkFixture, RepliesAndDocumentsInTheClearAreIgnored) {
    // Sent before the hello, so they arrive while the link is still plain.
    peer.greeting = {encodeAccountRefusal("Forged refusal"), encodeDocumentMessage({0, 9, "# Forged terms"})};
    open();
    waitSecured();
    // One more turn after the handshake, in case something that arrived early were only held back
    // and handed over later.
    frame();
    EXPECT_TRUE(link.replies.empty());
    EXPECT_EQ(link.findDocument(DocumentKind::TermsOfService), nullptr);

    // The same messages sealed are taken.
    peer.send(peer.lastPeer(), encodeAccountRefusal("Wrong password"));
    peer.send(peer.lastPeer(), encodeDocumentMessage({0, 4, "# Terms"}));
    // This test never requests a document, so the link evidently keeps sealed ones it didn't ask
    // for. The kind is out of range, and the wait below counts two documents because it must not
    // overwrite the terms.
    peer.send(peer.lastPeer(), encodeDocumentMessage({7, 1, "# Never asked for"}));
    ASSERT_TRUE(waitFor([&] { return !link.replies.empty() && link.documents.size() == 2; }));
    EXPECT_EQ(link.replies.front().message, "Wrong password");
    EXPECT_EQ(link.findDocument(DocumentKind::TermsOfService)->text, "# Terms");
    ASSERT_NE(link.findDocument(DocumentKind::CodeOfConduct), nullptr) << "kind 7 is kept as kind 2";
    EXPECT_EQ(link.findDocument(DocumentKind::CodeOfConduct)->text, "# Never asked for");
}

TEST_F(LinkFixture, AHelloWhileKeyedComesSealedAndKeysTheLinkAnew) {
    peer.onAccountRequest = [](const AccountRequest& request) { return namedReply(request.username); };
    open();
    waitSecured();
    // A copy, since the link replaces its own nonce when the new hello arrives.
    const auto firstNonce = link.sessionNonce;
    const size_t receivedBefore = peer.received.size();
    peer.sendNewHello(peer.lastPeer());
    // Two waits, because the client takes the new nonce before its answer has reached the server.
    ASSERT_TRUE(waitFor([&] { return link.sessionNonce != firstNonce; }));
    ASSERT_TRUE(waitFor([&] { return peer.received.size() > receivedBefore; }));
    EXPECT_EQ(peer.received.back().second[0], 59) << "a new ClientKey, opened by the server under the old keys";
    EXPECT_TRUE(link.secured());
    EXPECT_EQ(link.errorText(), "");

    AccountRequestInput input;
    input.username = "ada";
    link.sendAccountRequest(AccountRequestKind::PasswordLogIn, input, requestInFlight);
    // A full round trip is the proof here: the request must open under the server's new keys and
    // the reply under the client's.
    ASSERT_TRUE(waitFor([&] { return !link.replies.empty(); })) << "both sides use the new keys";
    EXPECT_EQ(peer.accountRequests.back().sessionNonce, link.sessionNonce);
    EXPECT_EQ(link.replies.front().username, "ada");
}

// Each request makes a new reply key pair and the link keeps just the latest. With no reply
// handler set, the test answers both requests by hand, sealing each reply to the key its own
// request carried.
TEST_F(LinkFixture, ASecondRequestMakesTheFirstReplyUnopenable) {
    open();
    waitSecured();
    link.sendAccountRequest(AccountRequestKind::PasswordLogIn, {}, requestInFlight);
    link.sendAccountRequest(AccountRequestKind::PlayAsGuest, {}, requestInFlight);
    ASSERT_TRUE(waitFor([&] { return peer.accountRequests.size() == 2; }));
    const int32_t id = peer.lastPeer();
    // The stale reply goes first, so the link meets it before the good one, and it has to drop it
    // without an error or a queue entry.
    peer.send(id, encodeAccountReply(namedReply("first"), peer.accountRequests[0].replyPublicKey));
    peer.send(id, encodeAccountReply(namedReply("second"), peer.accountRequests[1].replyPublicKey));
    ASSERT_TRUE(waitFor([&] { return !link.replies.empty(); }));
    ASSERT_EQ(link.replies.size(), 1u) << "the reply sealed to the first key was dropped";
    EXPECT_EQ(link.replies.front().username, "second");
}

TEST_F(LinkFixture, DocumentsWantedBeforeTheHandshakeAreFetchedAfterItAndAfterAReconnection) {
    peer.documentsByKind[0] = {0, 4, "# Terms"};
    peer.documentsByKind[1] = {1, 2, "# Privacy"};
    // Asked for while the link is still closed: the wish is remembered and sent once the link is
    // secured. The repeated kind adds no second request, so the server sees 0 and 1 once each.
    link.requestDocument(DocumentKind::TermsOfService);
    link.requestDocument(DocumentKind::PrivacyPolicy);
    link.requestDocument(DocumentKind::TermsOfService);  // Asked for once only
    EXPECT_EQ(documentPageText(link, DocumentKind::TermsOfService), "Loading...");
    open();
    waitSecured();
    ASSERT_TRUE(waitFor([&] { return link.documents.size() == 2; }));
    EXPECT_EQ(peer.documentRequests, (std::vector<uint8_t>{0, 1}));
    ASSERT_NE(link.findDocument(DocumentKind::TermsOfService), nullptr);
    EXPECT_EQ(link.findDocument(DocumentKind::TermsOfService)->version, 4);
    EXPECT_EQ(documentPageText(link, DocumentKind::PrivacyPolicy), "# Privacy");
    EXPECT_EQ(link.findDocument(DocumentKind::CodeOfConduct), nullptr);

    // The new version is set up before the drop, so that only a fresh request after the
    // reconnection can bring it.
    peer.documentsByKind[0] = {0, 5, "# Terms, revised"};
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    EXPECT_EQ(documentPageText(link, DocumentKind::TermsOfService), "# Terms") << "kept while the link is down";
    // Makes the supervisor's next attempt due; the frames inside waitSecured then carry it out.
    clock.advance(ReconnectDelaySeconds);
    waitSecured();
    ASSERT_TRUE(waitFor([&] {
        // Four requests are the two wanted kinds asked for on each of the two connections. The
        // lookup can be dereferenced because the older terms stay in place until the new ones
        // replace them.
        return peer.documentRequests.size() == 4 && link.findDocument(DocumentKind::TermsOfService)->version == 5;
    }));
    EXPECT_EQ(peer.documentRequests, (std::vector<uint8_t>{0, 1, 0, 1}));

    // Kind 2 joins the four earlier requests as the fifth, without a new handshake.
    link.requestDocument(DocumentKind::CodeOfConduct);  // Secured: asked for at once
    ASSERT_TRUE(waitFor([&] { return peer.documentRequests.size() == 5; }));
    EXPECT_EQ(peer.documentRequests.back(), 2);
}

TEST_F(LinkFixture, ADroppedConnectionIsRetriedFiveSecondsLater) {
    open();
    waitSecured();
    frame();
    EXPECT_TRUE(supervisor.everSecured());
    // Goes past the ten seconds allowed for the handshake, to show that the timer no longer counts
    // on a secured link.
    clock.advance(HandshakeTimeoutSeconds + 1.0);
    frame();
    EXPECT_EQ(link.errorText(), "") << "the hand-shake time-out is over once secured";
    // Stands in for a request still waiting for its reply when the connection drops.
    requestInFlight = true;
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    EXPECT_EQ(link.errorText(), "Lost connection to server");
    EXPECT_TRUE(link.retryable());
    EXPECT_FALSE(link.secured());
    EXPECT_TRUE(supervisor.reconnecting());
    EXPECT_FALSE(requestInFlight) << "the lost request's reply will never come";
    // The clock hasn't moved since the frame that saw the loss, so the attempt is due exactly five
    // seconds from now.
    EXPECT_EQ(supervisor.nextAttemptAt(), clock.t + 5.0);
    EXPECT_EQ(connectionNotice(link, supervisor), "Lost connection to server. Attempting to reconnect");
    EXPECT_EQ(link.sendAccountRequest(AccountRequestKind::PlayAsGuest, {}, requestInFlight).text,
              "Lost connection to server");

    // Just short of the delay: the frame must neither connect nor clear the error. The next 0.1 s
    // makes the attempt due.
    clock.advance(4.9);
    peer.pump(20);
    frame();
    EXPECT_EQ(peer.connects, 1);
    EXPECT_EQ(link.errorText(), "Lost connection to server");
    clock.advance(0.1);
    frame();
    EXPECT_TRUE(link.errorText().empty()) << "a new attempt clears the error";
    // Starting an attempt doesn't end the reconnection; only a secured link does. The notice still
    // shows the old failure although the link's own error is empty, so it doesn't flicker while
    // attempts run.
    EXPECT_TRUE(supervisor.reconnecting());
    EXPECT_EQ(connectionNotice(link, supervisor), "Lost connection to server. Attempting to reconnect");
    // The return is reported on a single frame, so it is accumulated. frame() stands first in the
    // expression so that it runs on every turn and isn't skipped by the short circuit.
    bool cameBack = false;
    ASSERT_TRUE(pumpUntil(
        peer, [&] { cameBack = frame() || cameBack; }, [&] { return cameBack; }));
    EXPECT_EQ(peer.connects, 2);
    EXPECT_FALSE(supervisor.reconnecting());
    EXPECT_EQ(connectionNotice(link, supervisor), "");
}

TEST_F(LinkFixture, ThePeerComesBackBeforeReconnectingIsCleared) {
    open();
    waitSecured();
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    clock.advance(5.0);
    frame();
    ASSERT_TRUE(supervisor.reconnecting());
    // Only the link is polled here, not the supervisor, which separates the moment the link is
    // secured from the step that notices it.
    ASSERT_TRUE(pumpUntil(
        peer, [&] { link.poll(); }, [&] { return link.secured(); }));
    // The step that sees the link secured tells of the return once, and ends the reconnection.
    EXPECT_TRUE(supervisor.reconnecting());
    EXPECT_EQ(supervisor.step(link, clock.now(), requestInFlight), SupervisorEvent::CameBack);
    EXPECT_FALSE(supervisor.reconnecting());
    EXPECT_EQ(supervisor.step(link, clock.now(), requestInFlight), SupervisorEvent::None);
}

// A connection alone isn't enough: the time-out covers the wait for the hello as well. The limit
// is exclusive, so at 10.0 s the link still waits and at 10.01 s it fails with a retryable error.
TEST_F(LinkFixture, APeerThatNeverSaysHelloTimesOutAfterTenSeconds) {
    peer.sendHello = false;
    open();
    ASSERT_TRUE(waitFor([&] { return peer.connects == 1 && link.transport.isConnected(0); }));
    clock.advance(10.0);
    frame();
    EXPECT_EQ(link.errorText(), "") << "exactly 10 s is not yet over";
    clock.advance(0.01);
    frame();
    EXPECT_EQ(link.errorText(), "Can't reach the server");
    EXPECT_TRUE(link.retryable());
    EXPECT_TRUE(supervisor.reconnecting());
    EXPECT_EQ(connectionNotice(link, supervisor), "Can't reach the server. Attempting to reconnect");
    // The five seconds count from the failed attempt, after which the peer sees its second
    // connection.
    clock.advance(5.0);
    frame();
    ASSERT_TRUE(waitFor([&] { return peer.connects == 2; }));
    EXPECT_EQ(link.errorText(), "");
}

TEST_F(LinkFixture, AHelloCutShortChangesNothingUntilTheTimeOut) {
    peer.sendHello = false;
    ServerHello hello;
    std::vector<uint8_t> cut = encodeServerHello(hello);
    // One byte short of a whole hello, the smallest cut there is. The link has to drop it without
    // an error, leaving the handshake timer to decide.
    cut.resize(cut.size() - 1);
    peer.greeting = {cut};
    open();
    ASSERT_TRUE(waitFor([&] { return !peer.received.empty() || link.transport.isConnected(0); }));
    // Gives the cut hello time to arrive; otherwise the checks below could pass before the link
    // had seen it.
    peer.pump(20);
    frame();
    EXPECT_FALSE(link.secured());
    EXPECT_EQ(link.errorText(), "");
    clock.advance(10.01);
    frame();
    EXPECT_EQ(link.errorText(), "Can't reach the server");
}

TEST_F(LinkFixture, AnUnresolvableServerFailsAtOnceAndIsRetriedEveryFiveSeconds) {
    // The name fails to resolve inside open() itself, so the error is there before the first poll.
    link.open("no-such-host.invalid", 27777, "no-such-host.invalid");
    EXPECT_EQ(link.errorText(), "Can't reach the server");
    auto step = [&] {
        link.poll();
        supervisor.step(link, clock.now(), requestInFlight);
    };
    step();
    EXPECT_TRUE(supervisor.reconnecting());
    const double firstAttempt = supervisor.nextAttemptAt();
    clock.advance(5.0);
    step();
    // The attempt fails at once and sets the next one five seconds on: if the first was due at 5
    // s, the second is due at 10 s.
    EXPECT_EQ(supervisor.nextAttemptAt(), firstAttempt + 5.0);
    EXPECT_EQ(link.errorText(), "Can't reach the server");
}

// These failures wouldn't go away by trying again, so none may be retried, and the link must give
// up before sending its own key. The launcher speaks version 24, which makes 23 too old and 25 too
// new.
TEST_F(LinkFixture, PermanentFailuresGiveTheirTextsAndNoReconnection) {
    std::array<uint8_t, 32> official{};
    ASSERT_TRUE(fromHex(BuildSettings::OfficialServerKeyHex, official));
    struct Case {
        const char* what;
        uint16_t version;
        std::string settingText;  // Empty: a non-official setting
        std::string expected;
        bool zeroStaticKey = false;  // Announce the all-zero key, with which no key exchange works
    };
    const std::vector<Case> cases = {
        {"an older server", 23, "", "The server is older than this launcher"},
        {"a newer server", 25, "",
         std::string("This launcher is too old: get the new one from ") + BuildSettings::MakerSite},
        {"the official setting with another key", 24, BuildSettings::FallbackIpv4,
         "That server isn't Vantor's (its key is wrong)"},
        // The version is judged before the key.
        {"a newer server with another key", 25, BuildSettings::FallbackIpv4,
         std::string("This launcher is too old: get the new one from ") + BuildSettings::MakerSite},
        {"an older server with another key", 23, BuildSettings::FallbackIpv4, "The server is older than this launcher"},
        {"keys that cannot be derived", 24, "", "Couldn't set up the encryption", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.helloVersion = c.version;
        peer.helloStaticKeyOverride.reset();
        if (c.zeroStaticKey) peer.helloStaticKeyOverride = std::array<uint8_t, 32>{};
        peer.received.clear();
        supervisor = LinkSupervisor{};
        // If the random pair matched the pinned key, the wrong-key cases would no longer test
        // anything.
        ASSERT_NE(publicHalf(serverKeys), official);
        open(c.settingText);
        ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
        EXPECT_EQ(link.errorText(), c.expected);
        EXPECT_FALSE(link.retryable());
        EXPECT_FALSE(link.secured());
        EXPECT_FALSE(link.transport.isKeyed(0));
        peer.pump(20);
        EXPECT_TRUE(peer.received.empty()) << "no ClientKey goes out";
        const int connectsBefore = peer.connects;
        // Fifty seconds in all, ten times the reconnect delay, so a scheduled attempt would surely
        // have come due.
        for (int i = 0; i < 5; ++i) {
            clock.advance(10.0);
            frame();
        }
        EXPECT_FALSE(supervisor.reconnecting());
        EXPECT_EQ(peer.connects, connectsBefore);
        EXPECT_EQ(link.errorText(), c.expected);
        bool inFlight = false;
        // A request on a failed link gets the failure's own text back as its status, and the flag
        // stays low.
        const LinkStatus status = link.sendAccountRequest(AccountRequestKind::PasswordLogIn, {}, inFlight);
        EXPECT_EQ(status.text, c.expected);
        EXPECT_EQ(status.colour, StatusColour::Bad);
        EXPECT_FALSE(inFlight);
        link.close();
    }
}

TEST_F(LinkFixture, TheOfficialKeyIsAccepted) {
    KeyPair official{};
    if (!OfficialDevelopmentKeyPair(official)) GTEST_SKIP() << "this build pins a release key, not the development one";
    // Replaces the fixture's random pair before the link opens, so the server shows the key the
    // build pins under the official setting.
    peer.enableAccountServer(official);
    open(BuildSettings::FallbackIpv4);
    waitSecured();
}

// The remembered log-in waits while the link is connecting or another request is in flight, then
// goes out once. An empty result means nothing was sent; pending tells whether to try again on a
// later frame.
TEST_F(LinkFixture, AutomaticTokenLogIn) {
    peer.onAccountRequest = [](const AccountRequest& request) { return namedReply(request.username); };
    bool pending = true, signedIn = false;
    AccountRequestInput input;
    input.rememberedUsername = "ada";
    input.rememberedToken = "tok";
    open();
    EXPECT_FALSE(automaticTokenLogIn(link, pending, signedIn, requestInFlight, input).has_value());
    EXPECT_TRUE(pending) << "still connecting: keep waiting";
    waitSecured();
    requestInFlight = true;
    EXPECT_FALSE(automaticTokenLogIn(link, pending, signedIn, requestInFlight, input).has_value());
    EXPECT_TRUE(pending) << "another request in flight";
    requestInFlight = false;
    const auto status = automaticTokenLogIn(link, pending, signedIn, requestInFlight, input);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->text, "One moment...");
    EXPECT_FALSE(pending);
    EXPECT_TRUE(requestInFlight);
    ASSERT_TRUE(waitFor([&] { return !link.replies.empty(); }));
    EXPECT_EQ(peer.accountRequests.back().kind, AccountRequestKind::TokenLogIn);
    EXPECT_EQ(peer.accountRequests.back().credential, "tok");

    // A link failure before the log-in could be sent shows the remembered account as signed in.
    pending = true;
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    EXPECT_FALSE(automaticTokenLogIn(link, pending, signedIn, requestInFlight, input).has_value());
    EXPECT_FALSE(pending);
    EXPECT_TRUE(signedIn);
}

TEST_F(LinkFixture, TheStateFollowsTheLinkFromOpenToClose) {
    EXPECT_EQ(link.state(), LinkState::Closed);
    open();
    EXPECT_EQ(link.state(), LinkState::Connecting);
    waitSecured();
    EXPECT_EQ(link.state(), LinkState::Secured);
    peer.disconnect(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    EXPECT_EQ(link.state(), LinkState::FailedRetryable);
    clock.advance(ReconnectDelaySeconds);
    frame();  // the supervisor's attempt
    EXPECT_EQ(link.state(), LinkState::Connecting);
    waitSecured();
    link.close();
    EXPECT_EQ(link.state(), LinkState::Closed);
}

TEST_F(LinkFixture, AHelloOfAnotherVersionOnASecuredLinkEndsItsSecurity) {
    open();
    waitSecured();
    // Cleared so that the final check sees only what is sent after the refusal.
    peer.documentRequests.clear();
    peer.helloVersion = 25;
    peer.sendNewHello(peer.lastPeer());
    ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
    EXPECT_EQ(link.state(), LinkState::FailedPermanent);
    EXPECT_FALSE(link.secured());
    // The transport is still keyed, but nothing more goes to a server the launcher refused.
    link.requestDocument(DocumentKind::TermsOfService);
    peer.pump(20);
    EXPECT_TRUE(peer.documentRequests.empty());
}

// A closed link isn't a failed one: it carries no error, so the supervisor has nothing to retry,
// even after a minute of frames.
TEST_F(LinkFixture, AfterCloseTheLinkStaysClosed) {
    open();
    waitSecured();
    link.close();
    EXPECT_FALSE(link.secured());
    EXPECT_FALSE(link.transport.hasHost());
    for (int i = 0; i < 3; ++i) {
        clock.advance(20.0);
        frame();
    }
    EXPECT_EQ(link.errorText(), "");
    EXPECT_FALSE(link.transport.hasHost());
}

// Servers other than the official one are held to the key they showed on their first secured
// connection, as the record file remembers it across runs.
struct PinnedLinkFixture : LinkFixture {
    // Declared before the record path, which is built from it; members are initialised in the
    // order of their declaration.
    TempFolder temp{"pinned-link"};
    std::string record = temp.path("VantorLauncher/known-servers.txt");
    // The start of a record entry: host and port, then a space. The server's public key in hex and
    // a CRLF complete the line.
    std::string recordLine() const { return "127.0.0.1:" + std::to_string(peer.port()) + " "; }

    void SetUp() override {
        LinkFixture::SetUp();
        // Has to be set before a test opens the link, so that the very first hello is already
        // judged against this file.
        link.knownServers.setRecordFile(record);
    }
    // Everything a refused link must hold to: its text, nothing sent, no retry, requests refused.
    void expectRefusedAndSilent(const std::string& text) {
        ASSERT_TRUE(waitFor([&] { return !link.errorText().empty(); }));
        EXPECT_EQ(link.errorText(), text);
        EXPECT_FALSE(link.retryable());
        EXPECT_FALSE(link.secured());
        // Both requests would reach the server on a secured link, so the empty lists below show
        // that they were held back. Callers that had an earlier connection clear those lists
        // first.
        link.requestDocument(DocumentKind::TermsOfService);
        bool inFlight = false;
        AccountRequestInput input;
        input.username = "ada";
        input.password = "secret";
        EXPECT_EQ(link.sendAccountRequest(AccountRequestKind::PasswordLogIn, input, inFlight).text, text);
        EXPECT_FALSE(inFlight);
        const int connectsBefore = peer.connects;
        for (int i = 0; i < 3; ++i) {
            clock.advance(10.0);
            frame();
            peer.pump(5);
        }
        EXPECT_EQ(peer.connects, connectsBefore) << "no reconnection";
        EXPECT_TRUE(peer.received.empty()) << "not even a ClientKey";
        EXPECT_TRUE(peer.accountRequests.empty());
        EXPECT_TRUE(peer.documentRequests.empty());
    }
};

TEST_F(PinnedLinkFixture, FirstVisitIsRecordedTheSameKeyPassesAndAChangedOneIsRefused) {
    open();
    waitSecured();
    const std::string recorded = ReadBytes(record);
    EXPECT_NE(recorded.find(recordLine() + toHex(publicHalf(serverKeys)) + "\r\n"), std::string::npos) << recorded;

    // The next run of the launcher, same server, same key.
    {
        // A new link has no memory of the first one, so what it knows of the server can come only
        // from the record file.
        ServerLink nextRun(clock);
        nextRun.knownServers.setRecordFile(record);
        nextRun.open("127.0.0.1", peer.port(), setting());
        ASSERT_TRUE(pumpUntil(
            peer, [&] { nextRun.poll(); }, [&] { return nextRun.secured(); }))
            << nextRun.errorText();
        EXPECT_EQ(ReadBytes(record), recorded) << "nothing new to record";
        nextRun.close();
    }

    // The server at that address now holds another key.
    link.close();
    // Ends the old connections before the key changes, so the next hello comes from a new
    // connection to the same host and port. That address is what the record is looked up by.
    peer.disconnectAll();
    peer.enableAccountServer(makeKeyPair());
    peer.pump(20);
    peer.received.clear();
    peer.accountRequests.clear();
    peer.documentRequests.clear();
    open();
    expectRefusedAndSilent(ChangedServerKeyText);
    // Overwriting the entry would let the changed key pass on the next visit.
    EXPECT_EQ(ReadBytes(record), recorded) << "the first key stays recorded";
}

TEST_F(PinnedLinkFixture, AHelloWithAnotherKeyOnASecuredLinkLeavesItUnsecured) {
    open();
    waitSecured();
    peer.received.clear();
    // The server keeps its real pair and only announces another key. The record is thus checked on
    // every hello, not just on the first of a connection.
    peer.helloStaticKeyOverride = publicHalf(makeKeyPair());
    peer.sendNewHello(peer.lastPeer());
    expectRefusedAndSilent(ChangedServerKeyText);
}

TEST_F(PinnedLinkFixture, ARecordThatCannotBeReadRefusesEveryOtherServer) {
    // An unreadable record isn't taken for an empty one: that would make every server look like a
    // first visit and accept whatever key it showed.
    std::filesystem::create_directories(record);  // a folder where the file should be
    open();
    expectRefusedAndSilent(UnreadableKnownServersText);
}

TEST_F(PinnedLinkFixture, TheOfficialServerIsPinnedByTheBuildAlone) {
    KeyPair official{};
    if (!OfficialDevelopmentKeyPair(official)) GTEST_SKIP() << "this build pins a release key, not the development one";
    // A record naming another key for this very host and port neither stops the official key
    // nor lets the other one in.
    const std::string planted = recordLine() + toHex(publicHalf(serverKeys)) + "\r\n";
    // The planted key is the fixture's own, which the second half of the test uses. A link that
    // consulted the record would refuse the official key now and accept the planted one later.
    WriteBytes(record, planted);
    peer.enableAccountServer(official);
    open(BuildSettings::FallbackIpv4);
    waitSecured();
    EXPECT_EQ(ReadBytes(record), planted) << "the official server is never recorded";

    link.close();
    peer.disconnectAll();
    peer.enableAccountServer(serverKeys);
    peer.pump(20);
    peer.received.clear();
    open(BuildSettings::FallbackIpv4);
    // The text is the one for a wrong official key, not for a changed one, which shows that the
    // build's key decided and not the record.
    expectRefusedAndSilent(WrongServerKeyText);
}
