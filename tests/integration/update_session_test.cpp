// The update run against a scripted server on loopback: what the real server never does (no
// list, no signature, a bad one, hostile names, a file that is not the signed one, a hang-up),
// the request pacing on the wire, and the three time-outs driven by a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "local/launcher_install.h"
#include "tests/support/forwarding_source.h"
#include "update/release_sequence.h"
#include "update_test_peer.h"

namespace {

// The tests compare these texts exactly. A signature that fails the check and one that never
// arrives end with different wording, so a change to either message in the updater must be made
// here too.
const std::string NotVerified = "The update couldn't be verified: nothing was installed [EC:D0001]";
const std::string NoSignature = "The update couldn't be verified (no signature came): nothing was installed [EC:D0001]";

// One updater and one scripted peer run in the test's own process and take turns inside
// driveUntil. The clock is declared before the updater because the updater is built on it and must
// be destroyed first.
struct UpdateSessionTest : ::testing::Test {
    TempFolder temp;
    std::filesystem::path game = temp.root / "game";
    ManualClock clock;
    GameUpdater updater{clock};
    ScriptedUpdatePeer peer;
    TestSigningKey key;
    // Covers the whole temporary root rather than just the game folder, so a file written beside
    // the game shows up as a difference as well.
    std::map<std::string, std::string> before;

    void SetUp() override {
        // Lists signed with this fixture's key pass the check, while a signature from any other
        // key must fail it.
        updater.signingKey = key.publicHex();
        updater.stepTurnSeconds = 10;  // Each step looked at below must take its turn, however loaded the machine
        // The version must not be empty, because an empty one ends the run as "no newer game"
        // before anything is downloaded.
        peer.release.list.version = "2.0 (build 9)";
        WriteBytes(game / "vantor.exe", "installed exe");
        WriteBytes(game / "data" / "level.pak", "installed level");
        // Taken after the installed files are written. A test that adds files of its own before
        // the run has to take the snapshot again, or expectNothingChanged would report them.
        before = folderContents(temp.root);
    }

    // Can be called several times in one test; each call starts a new run on the same updater and
    // peer. A failing ASSERT in here leaves only this helper, not the test that called it.
    void startRun(const std::vector<std::string>& only = {}, const std::vector<std::string>& leaveOut = {}) {
        updater.start("127.0.0.1", peer.port, game.string() + "/", only, leaveOut);
        ASSERT_EQ(updater.state(), UpdateState::Connecting);
    }

    // Gives up after about 20 s of real time. The manual clock stands still meanwhile, so waiting
    // here cannot set off one of the updater's own time-outs.
    bool reach(std::function<bool()> done) { return driveUntil(updater, &peer, done); }

    // Defined by exclusion: success, failure and "up to date" all count as ended, so callers still
    // have to check which state was reached.
    bool ended() const {
        return updater.state() != UpdateState::Connecting && updater.state() != UpdateState::Checking &&
               updater.state() != UpdateState::Downloading;
    }

    // After a failure nothing anywhere changed: the installed game is as it was.
    void expectNothingChanged() { EXPECT_EQ(folderContents(temp.root), before); }
};

TEST_F(UpdateSessionTest, NoListFailsJustAfter20Seconds) {
    startRun();
    // The peer's onListRequest is empty here, so it counts the request and sends nothing back.
    // Waiting for that count proves the request arrived before the silence is measured.
    ASSERT_TRUE(reach([&] { return updater.state() == UpdateState::Checking && peer.listRequests == 1; }));
    clock.advance(SilenceTimeoutSeconds);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Checking);  // Exactly 20 s is not yet too long
    clock.advance(0.01);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "The server stopped answering");
    // The peer notices a disconnect only while it is polled, so both sides have to be driven on
    // after the failure.
    ASSERT_TRUE(driveUntil(
        updater, &peer, [&] { return peer.disconnects == 1; }, 5));  // The server sees it end
    expectNothingChanged();
}

TEST_F(UpdateSessionTest, ListWithoutSignatureFailsJustAfter10Seconds) {
    peer.release.add("vantor.exe", "new exe");
    peer.onListRequest = {encodeUpdateList(peer.release.list)};
    startRun();
    // A filled-in version shows that the list has been taken in. Manual time has not moved since
    // the start, so the advance below covers the whole wait for the signature.
    ASSERT_TRUE(reach([&] { return !updater.list().version.empty(); }));
    clock.advance(SignatureTimeoutSeconds);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Checking);
    clock.advance(0.01);
    updater.step();
    EXPECT_EQ(updater.errorText(), NoSignature);
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    expectNothingChanged();
}

TEST_F(UpdateSessionTest, SignatureBeforeTheListDoesNotCount) {
    peer.release.add("vantor.exe", "new exe");
    std::string text = peer.release.signedText();
    // The signature is valid for this very list and is wrong only in its position. The second list
    // checks that a repeat neither brings the early signature back into play nor adds its entry
    // again: one file must stay one entry, not become two.
    peer.onListRequest = {encodeListSignature(text, key.sign(text)), encodeUpdateList(peer.release.list),
                          encodeUpdateList(peer.release.list)};
    startRun();
    ASSERT_TRUE(reach([&] { return !updater.list().version.empty(); }));
    // The condition never holds, so this simply drives both sides for 0.2 s of real time; the
    // false it returns is expected and ignored.
    driveUntil(
        updater, &peer, [] { return false; }, 0.2);  // Let the second list arrive too
    EXPECT_FALSE(updater.signatureChecked());
    EXPECT_EQ(updater.list().entries.size(), 1u);
    clock.advance(SignatureTimeoutSeconds + 0.01);
    updater.step();
    EXPECT_EQ(updater.errorText(), NoSignature);
}

TEST_F(UpdateSessionTest, BadSignaturesFailVerification) {
    peer.release.add("vantor.exe", "new exe");
    std::string text = peer.release.signedText();
    // Its signatures are well formed and match the text, but come from a key the updater was not
    // given.
    TestSigningKey otherKey;
    std::vector<uint8_t> flipped = key.sign(text);
    // Changing a single bit must be enough to make the signature fail.
    flipped[0] ^= 1;
    std::vector<std::vector<uint8_t>> signatures = {
        encodeListSignature(text, otherKey.sign(text)),
        encodeListSignature(text, flipped),
        encodeListSignature(text, std::vector<uint8_t>(63, 0)),
        {ListSignatureType, 1, 2},  // Malformed
    };
    // The same updater goes through all four runs, so this also shows that a failed check does not
    // keep the next run from starting and reaching its own verdict.
    for (const std::vector<uint8_t>& signature : signatures) {
        peer.onListRequest = {encodeUpdateList(peer.release.list), signature};
        startRun();
        ASSERT_TRUE(reach([&] { return ended(); }));
        EXPECT_EQ(updater.state(), UpdateState::Failed);
        EXPECT_EQ(updater.errorText(), NotVerified);
        EXPECT_FALSE(updater.signatureChecked());
    }
    // The count covers all four runs together: no file data is requested until the signature has
    // been verified.
    EXPECT_EQ(peer.chunkRequests, 0);
    expectNothingChanged();
}

// The five bad names cover a parent step, an absolute path, a backslash, a drive letter and a
// climb that starts inside a real folder. Such entries are dropped without failing the run, so two
// of the seven remain.
TEST_F(UpdateSessionTest, NamesLeavingTheFolderAreDroppedAndTheRestInstalled) {
    peer.release.add("../escape.txt", "outside");
    peer.release.add("/tmp/absolute.txt", "absolute");
    peer.release.add("..\\up.txt", "up");
    peer.release.add("C:\\drive.txt", "drive");
    peer.release.add("data/../../climb.txt", "climb");
    peer.release.add("vantor.exe", "new exe");
    // Forty chunks make up the 10 MiB file in the pacing test, so a chunk is 262144 bytes. This
    // file therefore takes one full chunk and a second of 37856 bytes.
    peer.release.add("data/new map.pak", PatternBytes(300000, 4));
    peer.answerWithSignedList(key);
    startRun();
    ASSERT_TRUE(reach([&] { return ended(); }));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    ASSERT_EQ(updater.list().entries.size(), 2u);
    // A run only stages files under game/update; the installed ones are replaced by this separate
    // call, made once the state is ReadyToInstall.
    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(ReadBytes(game / "vantor.exe"), "new exe");
    EXPECT_EQ(ReadBytes(game / "data" / "new map.pak"), peer.release.served["data/new map.pak"]);
    // Outside the game folder nothing appeared; inside, only the new files, the old copy and its list.
    std::map<std::string, std::string> after = folderContents(temp.root);
    // Names are relative to the temporary root, and rfind with position 0 matches only at the
    // start, so an "escape.txt" beside the game folder would fail here.
    for (const auto& [name, bytes] : after) EXPECT_EQ(name.rfind("game", 0), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/absolute.txt"));
    EXPECT_EQ(peer.chunkRequests, 3);  // One for the exe, two for the 300000-byte map
}

TEST_F(UpdateSessionTest, AFileThatIsNotTheSignedOneInstallsNothing) {
    peer.release.add("vantor.exe", "new exe");
    peer.release.add("data/level.pak", "new level");
    // The list's quickHash matches what is served, the signed digest does not.
    peer.release.signedLines[1].digest = contentDigest(std::string("the level the publisher signed"));
    // "new level" is 9 bytes long, so the signed size agrees with what is served and the digest
    // alone gives the mismatch away.
    peer.release.signedLines[1].size = 9;
    // The messages are encoded and signed at this moment, so every change to the release has to
    // come before this call.
    peer.answerWithSignedList(key);
    startRun();
    ASSERT_TRUE(reach([&] { return ended(); }));
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(),
              "A downloaded file isn't the signed one (data/level.pak): nothing was installed [EC:D0001]");
    // The verified exe stays staged for the next run; the game itself is untouched.
    EXPECT_EQ(ReadBytes(game / "update" / "vantor.exe"), "new exe");
    // The rejected file must not stay staged, or a later run could find it there.
    EXPECT_FALSE(std::filesystem::exists(game / "update" / "data" / "level.pak"));
    EXPECT_EQ(ReadBytes(game / "vantor.exe"), "installed exe");
    EXPECT_EQ(ReadBytes(game / "data" / "level.pak"), "installed level");
}

// A run's source is closed beside the run, not with it held: a source slow to close holds up
// neither the step that ends the run nor the installation after it.
TEST_F(UpdateSessionTest, TheStepThatEndsARunDoesNotWaitForItsSourceToClose) {
    // Held through a shared_ptr by the test, the openSource function and each source, so it
    // outlives whichever of them goes last. The lock guards both flags.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        bool closed = false;  // The source's close came through the gate
    };
    struct SlowToClose final : ForwardingSource {
        std::shared_ptr<Gate> gate;
        SlowToClose(std::unique_ptr<UpdateSource> inner, std::shared_ptr<Gate> gate)
            : ForwardingSource(std::move(inner)), gate(std::move(gate)) {}
        // This body runs before the base class and its wrapped source are destroyed, so waiting
        // here delays the real close. The 10 s limit keeps a gate that is never opened from
        // hanging the test.
        ~SlowToClose() override {
            std::unique_lock<std::mutex> hold(gate->lock);
            gate->changed.wait_for(hold, std::chrono::seconds(10), [&] { return gate->open; });
            gate->closed = true;
            gate->changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    // The capture copies the original openSource before the assignment replaces it; looking it up
    // at call time would make the function call itself.
    updater.openSource = [gate, open = updater.openSource](const std::string& host, uint16_t port) {
        return std::make_unique<SlowToClose>(open(host, port), gate);
    };
    auto isClosed = [&] {
        std::lock_guard<std::mutex> hold(gate->lock);
        return gate->closed;
    };
    peer.release.add("vantor.exe", "new exe");
    peer.answerWithSignedList(key);
    startRun();
    ASSERT_TRUE(reach([&] { return ended(); }));
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
    EXPECT_TRUE(updater.installStaged(10)) << updater.errorText();
    // Judged by the flag rather than by timing. Had a step or the installation waited for the
    // destructor, its wait would have run out with the gate shut and set closed.
    EXPECT_FALSE(isClosed()) << "the steps waited for the source to close";
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->open = true;
    gate->changed.notify_all();
    // Waiting releases the lock, which the destructor needs in order to see the open gate and
    // report back.
    EXPECT_TRUE(gate->changed.wait_for(hold, std::chrono::seconds(10), [&] { return gate->closed; }));
    hold.unlock();
    EXPECT_EQ(ReadBytes(game / "vantor.exe"), "new exe");
}

TEST_F(UpdateSessionTest, HangUpRightAfterTheList) {
    WriteBytes(game / "launcher.txt", std::string(LauncherBuildId) + "\n");
    before = folderContents(temp.root);
    peer.release.add("launcher.txt", std::string(LauncherBuildId) + "\n");  // Already current: nothing to download
    peer.answerWithSignedList(key);
    // Removes the signature and keeps the list, so the peer hangs up with the list still
    // unverified.
    peer.onListRequest.pop_back();
    peer.disconnectAfterReplies = true;
    // The one selected file is already current, so no download is outstanding. The run must still
    // fail, since having nothing to fetch does not replace the missing signature.
    startRun({"launcher.txt"});
    ASSERT_TRUE(reach([&] { return ended(); }));
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "Lost the connection to the server");
    expectNothingChanged();
}

TEST_F(UpdateSessionTest, EmptyVersionMeansNoNewerGame) {
    peer.release.list.version = "";
    // No signature follows, and none is needed: an empty version ends the run at once. The state
    // is UpToDate rather than Failed, yet errorText still carries a message.
    peer.onListRequest = {encodeUpdateList(peer.release.list)};
    startRun();
    ASSERT_TRUE(reach([&] { return ended(); }));
    EXPECT_EQ(updater.state(), UpdateState::UpToDate);
    EXPECT_EQ(updater.errorText(), "The server has no newer game");
    EXPECT_EQ(updater.failure(), UpdateFailure::NoNewerGame);
    ASSERT_TRUE(driveUntil(
        updater, &peer, [&] { return peer.disconnects == 1; }, 5));  // The server sees it end
}

TEST_F(UpdateSessionTest, UnreachableServerFailsJustAfter8Seconds) {
    uint16_t deadPort;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of the
        // block, leaving a port number with no server of ours behind it.
        NetServerHost probe;
        probe.listen("127.0.0.1", 0, 1);
        deadPort = probe.port();
    }
    updater.start("127.0.0.1", deadPort, game.string() + "/", {}, {});
    ASSERT_EQ(updater.state(), UpdateState::Connecting);
    updater.step();
    clock.advance(ConnectTimeoutSeconds);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Connecting);
    clock.advance(0.01);
    updater.step();
    EXPECT_EQ(updater.state(), UpdateState::Failed);
    EXPECT_EQ(updater.errorText(), "Can't reach the server");
}

TEST_F(UpdateSessionTest, FourRequestsInFlightAndOneNewPerChunk) {
    std::string big = PatternBytes(10 << 20, 8);
    peer.release.add("data/big.pak", big);
    peer.answerWithSignedList(key);
    peer.holdChunks = true;
    startRun();
    ASSERT_TRUE(reach([&] { return peer.pending.size() == 4; }));
    // Drives on for 0.1 s so that a fifth request, if the updater wrongly sent one, would have
    // time to arrive.
    driveUntil(
        updater, &peer, [] { return false; }, 0.1);
    ASSERT_EQ(peer.pending.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(peer.pending[i].offset, i * ChunkSize);
    // Four requests are already out, and 36 more make the 40 chunks of the file. The first answer
    // brings request 5 at offset 4 * ChunkSize, the last brings request 40 at 39 * ChunkSize.
    for (int answered = 1; answered <= 36; ++answered) {
        // Answered before it is erased, because answer takes a reference to the element in the
        // vector.
        peer.answer(peer.pending.front());
        peer.pending.erase(peer.pending.begin());
        ASSERT_TRUE(reach([&] { return peer.chunkRequests == 4 + answered; }));
        ASSERT_EQ(peer.pending.size(), 4u);
        ASSERT_EQ(peer.pending.back().offset, (3 + answered) * ChunkSize);
    }
    peer.holdChunks = false;
    // answer only sends and does not poll, so pending cannot grow while it is being walked.
    for (const ChunkRequest& request : peer.pending) peer.answer(request);
    peer.pending.clear();
    ASSERT_TRUE(reach([&] { return ended(); }));
    EXPECT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(peer.chunkRequests, 40);
    EXPECT_EQ(ReadBytes(game / "update" / "data" / "big.pak"), big);
}

TEST_F(UpdateSessionTest, AbandonedDownloadLeavesStagedFilesForTheNextRun) {
    peer.release.add("a.pak", PatternBytes(600000, 1));
    peer.release.add("b.pak", PatternBytes(600000, 2));
    peer.answerWithSignedList(key);
    peer.holdChunks = true;
    startRun();
    // Let a.pak through, hold b.pak's requests (asked for before a.pak was done) and start over.
    bool onB = false;
    // The condition does work on every pass: it answers a.pak's requests and drops b.pak's
    // unanswered. As pending is emptied each time, onB has to remember that b.pak was asked for.
    // It stops once one file is queued for installation.
    ASSERT_TRUE(reach([&] {
        for (const ChunkRequest& request : peer.pending)
            if (request.name == "a.pak") peer.answer(request);
        onB = onB || std::any_of(peer.pending.begin(), peer.pending.end(),
                                 [](const ChunkRequest& r) { return r.name == "b.pak"; });
        peer.pending.clear();
        return onB && updater.plan().installQueue.size() == 1;
    }));
    peer.pending.clear();
    peer.holdChunks = false;
    int requestsBefore = peer.chunkRequests;
    // Starting again in mid-download abandons the first run; a.pak, already staged, is not fetched
    // again.
    startRun();
    ASSERT_TRUE(reach([&] { return ended(); }));
    ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall);
    EXPECT_EQ(updater.bytesReceived(), 600000u);  // Only b.pak again
    // 600000 bytes are two full chunks of 262144 and a last one of 75712.
    EXPECT_EQ(peer.chunkRequests - requestsBefore, 3);
    ASSERT_TRUE(updater.installStaged(10));
    EXPECT_EQ(ReadBytes(game / "a.pak"), peer.release.served["a.pak"]);
    EXPECT_EQ(ReadBytes(game / "b.pak"), peer.release.served["b.pak"]);
}

TEST_F(UpdateSessionTest, AReleaseBelowTheFolderRecordInstallsNothing) {
    const std::filesystem::path record = game / SequenceRecordName;
    struct Case {
        const char* what;
        std::optional<uint64_t> recorded, offered;
        bool installs;
        std::optional<uint64_t> recordAfter;
        // Such a file is served with the content "0", so if it were installed over the record, the
        // check at the end would read 0 instead of 9.
        const char* namesTheRecord = nullptr;  // A release file of the record's name, any spelling
    } cases[] = {
        {"higher", 3, 4, true, 4},
        {"equal", 4, 4, true, 4},
        {"lower", 4, 3, false, 4},
        {"none after one was recorded", 4, std::nullopt, false, 4},
        {"none with nothing recorded", std::nullopt, std::nullopt, true, std::nullopt},
        {"the first one recorded", std::nullopt, 2, true, 2},
        {"a release naming the record", 7, 9, true, 9, "update-sequence.txt"},
        {"a release naming the record as a folder", 9, 9, true, 9, "Update-Sequence.txt/x"},
    };
    // All cases share one game folder and one updater, so the record, the exe and the release are
    // reset on each turn. The peer's request count keeps growing, hence the comparison with
    // requestsBefore.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(record);
        WriteBytes(game / "vantor.exe", "installed exe");
        if (c.recorded) WriteBytes(record, std::to_string(*c.recorded) + "\n");
        peer.release = ScriptedRelease{};
        peer.release.list.version = "2.0 (build 9)";
        peer.release.sequence = c.offered;
        peer.release.add("vantor.exe", "new exe");
        if (c.namesTheRecord) peer.release.add(c.namesTheRecord, "0\n");
        peer.answerWithSignedList(key);
        int requestsBefore = peer.chunkRequests;
        startRun();
        ASSERT_TRUE(reach([&] { return ended(); }));
        if (c.installs) {
            ASSERT_EQ(updater.state(), UpdateState::ReadyToInstall) << updater.errorText();
            ASSERT_TRUE(updater.installStaged(10));
            EXPECT_EQ(ReadBytes(game / "vantor.exe"), "new exe");
        } else {
            EXPECT_EQ(updater.state(), UpdateState::Failed);
            EXPECT_EQ(updater.failure(), UpdateFailure::OlderRelease);
            EXPECT_EQ(updater.errorText(),
                      "The server offered an older release than the one installed: nothing was installed [EC:D0001]");
            EXPECT_EQ(peer.chunkRequests, requestsBefore) << "nothing is even asked for";
            EXPECT_EQ(ReadBytes(game / "vantor.exe"), "installed exe");
            // Refusal comes before staging. As earlier cases did stage files, this also relies on
            // their installation leaving no update folder behind.
            EXPECT_FALSE(std::filesystem::exists(game / "update"));
        }
        // What the folder keeps for the runs after a restart.
        EXPECT_EQ(readSequenceRecord(game.string() + "/"), c.recordAfter);
    }
}

}  // namespace
