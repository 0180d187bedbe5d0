// A vantor-server running in this test process on a free loopback port, with its own data
// folder, the demo documents, the development keys and a release made from files the test writes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "net/server_link.h"
#include "platform/clock.h"
#include "server/game_server.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "tests/support/dev_server.h"
#include "tests/support/outbox.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

// A clock the test moves while the server thread reads it.
struct SharedTestClock final : Clock {
    std::atomic<double> t{1000.0};
    double now() override { return t.load(); }
    void advance(double seconds) { t.store(t.load() + seconds); }
};

struct ServerFixture {
    std::unique_ptr<TempFolder> temp;  // Removed last, once the server has stopped
    std::string root;
    Clock* clock = nullptr;                     // Set before start to drive the server's protocol time
    std::function<void(ServerConfig&)> adjust;  // Set before start to change the configuration
    std::vector<std::string> mirrors;           // Set before start to sign mirrors into the release
    bool chunkLists = true;                     // Set before start to false: the signed text names no chunk lists, as
                                                // a release tool before them wrote it (the objects stay in the folder)
    GameServer server;
    std::thread thread;
    std::atomic<bool> stop{false};

    // Publishes `files` (name -> contents) as version `version` and starts the server, on a
    // thread of its own unless `ownThread` is false (the test then calls ServeOnce itself).
    std::string start(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& version = "1.0 (test)", bool ownThread = true) {
        temp = std::make_unique<TempFolder>("server-" + name);
        root = temp->folder();
        for (const auto& [n, bytes] : files) WriteBytes(root + "source/" + n, bytes);
        fs::create_directories(root + "source");
        std::vector<uint8_t> secret;
        std::string err =
            ReadKeyFile(std::string(VANTOR_SOURCE_DIR) + "/server/dev-keys/update-signing.secret", 64, secret);
        if (!err.empty()) return err;
        err = PublishRelease(root + "source", root + "release", version, std::nullopt, secret, {}, nullptr, mirrors);
        if (!err.empty()) return err;
        if (!chunkLists) {
            const std::string textFile = root + "release/" + ReleaseSignedTextName;
            SignedText read = readSignedText(ReadBytes(textFile));
            for (SignedEntry& entry : read.entries) entry.chunkList.clear();
            std::string text = formatSignedText(read.signedVersion, read.signedSequence, read.entries, read.mirrors);
            std::vector<uint8_t> signature(crypto_sign_BYTES);
            crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size(), secret.data());
            WriteBytes(textFile, text);
            WriteBytes(root + "release/" + ReleaseSignatureName, HexOf(signature.data(), signature.size()) + "\n");
        }
        ServerConfig config = DevelopmentServerConfig(root);
        if (clock) server.clock = clock;
        if (adjust) adjust(config);
        err = StartServer(server, config);
        if (!err.empty()) return err;
        if (ownThread) thread = std::thread([this] { RunServer(server, stop); });
        return "";
    }
    uint16_t port() const { return server.port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

    // The newest mail in the outbox, or empty.
    std::string lastMail() const { return NewestMail(root + "data/outbox"); }
    size_t mailCount() const { return MailFiles(root + "data/outbox").size(); }
    // The six-digit code standing alone on a line of the newest mail.
    std::string lastCode() const { return CodeInMail(lastMail()); }

    ~ServerFixture() {
        stop = true;
        if (thread.joinable()) thread.join();
        StopServer(server);
    }
};

// Polls until done() or the wall-clock limit; the server works on its own thread.
inline bool PollUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      int maxMilliseconds = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A launcher's account link connected and secured against the fixture's server.
struct LinkClient {
    ServerLink link;
    bool inFlight = false;

    bool connect(const ServerFixture& f) { return connect(f.port()); }
    // Connects to a server on 127.0.0.1 at `port` (a vantor-server process, for instance).
    bool connect(uint16_t port) {
        link.open("127.0.0.1", port, "127.0.0.1:" + std::to_string(port));
        return PollUntil([&] { link.poll(); }, [&] { return link.secured() || !link.errorText().empty(); }) &&
               link.secured();
    }
    // Sends one request and waits for its reply; false when none came.
    bool ask(AccountRequestKind kind, const AccountRequestInput& input, AccountReply& reply) {
        link.replies.clear();
        LinkStatus status = link.sendAccountRequest(kind, input, inFlight);
        if (!inFlight) return false;
        bool got = PollUntil([&] { link.poll(); }, [&] { return !link.replies.empty(); });
        if (!got) return false;
        reply = link.replies.front();
        link.replies.pop_front();
        inFlight = false;
        return true;
    }
    // The reply to one request; a test failure (and an empty reply) when none came.
    AccountReply answer(AccountRequestKind kind, const AccountRequestInput& input) {
        AccountReply reply;
        EXPECT_TRUE(ask(kind, input, reply)) << "no reply to kind " << static_cast<int>(kind);
        return reply;
    }
};

// A player's sign-up fields, with the Terms and the Privacy Policy accepted and the username
// remembered. The input only views its texts: they must outlive it.
inline AccountRequestInput SignUpInput(std::string_view username, std::string_view email, std::string_view nickname,
                                       std::string_view password) {
    AccountRequestInput in;
    in.username = username;
    in.password = password;
    in.email = email;
    in.nickname = nickname;
    in.acceptedTermsVersion = 1;
    in.acceptedPrivacyVersion = 1;
    in.rememberedUsername = username;
    return in;
}
