// Attacks on the account side of a real vantor-server process: a stranger guessing an
// account's password from another loopback address, and a full disk under the outbox. In each,
// the real player is still served. Each case prints its figures.
#include <gtest/gtest.h>

#include "tests/abuse/abuse_case.h"
#include "tests/integration/server_fixture.h"
#include "tests/integration/update_server_process.h"
#include "tests/support/outbox.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

AccountRequestInput Owner(std::string_view password = "the owner's password") {
    return SignUpInput("owner_1", "owner@example.org", "Owner", password);
}

class AccountAbuse : public AbuseCase {
protected:
    AccountAbuse() : AbuseCase("account-abuse") {}
};

TEST_F(AccountAbuse, AStrangersThirtyFailedLogInsDoNotLockTheOwnerOut) {
    ASSERT_EQ(startServer(), "");
    LinkClient owner;
    ASSERT_TRUE(owner.connect(server.port)) << owner.link.errorText();
    ASSERT_TRUE(owner.answer(AccountRequestKind::SignUp, Owner()).awaitingVerification);
    AccountRequestInput verify = Owner();
    const std::string code = NewestCode(dir.root / "data" / "outbox");  // The request only views it
    verify.code = code;
    AccountReply r = owner.answer(AccountRequestKind::VerifyCode, verify);
    ASSERT_TRUE(r.ok) << r.message;
    std::string token = r.token;

    // The stranger speaks from another loopback address and guesses the owner's password.
    LinkClient stranger;
    stranger.link.transport.localAddress = "127.0.0.2";
    ASSERT_TRUE(stranger.connect(server.port)) << stranger.link.errorText();
    int wrong = 0, toldToWait = 0;
    std::string waitText;
    auto attack = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        r = stranger.answer(AccountRequestKind::PasswordLogIn, Owner("guess " + std::to_string(i)));
        EXPECT_FALSE(r.ok);
        if (r.message == "Wrong username or password") {
            ++wrong;
        } else if (r.message.rfind("Too many failed log-ins: wait ", 0) == 0) {
            ++toldToWait;
            waitText = r.message;
        }
    }
    double attackMs = MillisecondsSince(attack);
    EXPECT_EQ(wrong, 10);
    EXPECT_EQ(toldToWait, 20);
    // Even the right password waits at the stranger's address.
    r = stranger.answer(AccountRequestKind::PasswordLogIn, Owner());
    EXPECT_FALSE(r.ok);

    auto start = std::chrono::steady_clock::now();
    r = owner.answer(AccountRequestKind::PasswordLogIn, Owner());
    double ownerMs = MillisecondsSince(start);
    EXPECT_TRUE(r.ok) << "the owner is not locked out: " << r.message;

    // The owner's remembered log-in works even from the stranger's address.
    LinkClient sameAddress;
    sameAddress.link.transport.localAddress = "127.0.0.2";
    ASSERT_TRUE(sameAddress.connect(server.port));
    AccountRequestInput remembered = Owner();
    remembered.rememberedToken = token;
    AccountReply byToken = sameAddress.answer(AccountRequestKind::TokenLogIn, remembered);
    EXPECT_TRUE(byToken.ok) << byToken.message;

    std::cout << "figures: stranger (127.0.0.2) 30 failed log-ins in " << static_cast<int>(attackMs) << " ms: " << wrong
              << " answered \"Wrong username or password\", " << toldToWait << " answered \"" << waitText
              << "\"; owner (127.0.0.1) with the right password: " << (r.ok ? "signed in" : "refused") << " in "
              << static_cast<int>(ownerMs)
              << " ms; owner's token log-in from 127.0.0.2: " << (byToken.ok ? "signed in" : "refused") << "\n";
}

// A small tmpfs under the outbox, filled to the last byte; unmounted again at the end.
struct FullDisk {
    std::string path;
    bool mounted = false;
    explicit FullDisk(const std::string& where) : path(where) {
        std::filesystem::create_directories(path);
        std::string command = "mount -t tmpfs -o size=64k vantor-test-outbox '" + path + "' 2>/dev/null";
        mounted = std::system(command.c_str()) == 0;
    }
    // Writes filler until the disk refuses more.
    void fill() {
        std::FILE* f = std::fopen((path + "/.filler").c_str(), "wb");
        if (!f) return;
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
        std::fclose(f);
    }
    void free() { std::filesystem::remove(path + "/.filler"); }
    ~FullDisk() {
        if (mounted) std::system(("umount -l '" + path + "'").c_str());
    }
};

TEST_F(AccountAbuse, AFullOutboxIsToldAndCountsNothingAndTheRealClientIsServed) {
    std::string outbox = dir.path("data/outbox");
    FullDisk disk(outbox);
    std::string how = "a 64 KiB tmpfs filled to the last byte";
    if (disk.mounted) {
        disk.fill();
    } else {
        // Without the right to mount, a file where the outbox folder goes fails every write.
        std::filesystem::remove_all(outbox);
        WriteBytes(outbox, "not a folder");
        how = "a file where the outbox folder goes (mounting was not possible)";
    }
    ASSERT_EQ(startServer(), "");

    LinkClient player;
    ASSERT_TRUE(player.connect(server.port)) << player.link.errorText();
    AccountReply signUp = player.answer(AccountRequestKind::SignUp, Owner());
    EXPECT_TRUE(signUp.awaitingVerification);
    EXPECT_EQ(signUp.message, "The code couldn't be sent: press \"Send a new code\" later");
    EXPECT_TRUE(MailFiles(outbox).empty());
    // More asks than the hour's quota: none of them went out, so none of them counts.
    AccountReply again;
    for (int i = 0; i < 8; ++i) {
        again = player.answer(AccountRequestKind::VerifyCode, Owner());
        EXPECT_EQ(again.message, "The code couldn't be sent: try again later");
    }
    AccountReply reset = player.answer(AccountRequestKind::SendResetCode, Owner());
    EXPECT_EQ(reset.message, "The code couldn't be sent: try again later");

    // Meanwhile another player is served as usual.
    LinkClient other;
    ASSERT_TRUE(other.connect(server.port));
    AccountReply guest = other.answer(AccountRequestKind::PlayAsGuest, AccountRequestInput());
    EXPECT_TRUE(guest.ok) << guest.message;

    // Once there is room again, the next ask is mailed, and its code signs the player in.
    if (disk.mounted)
        disk.free();
    else
        std::filesystem::remove(outbox);
    AccountReply sent = player.answer(AccountRequestKind::VerifyCode, Owner());
    EXPECT_EQ(sent.message, "We mailed you a new code");
    EXPECT_EQ(MailFiles(outbox).size(), 1u);
    AccountRequestInput verify = Owner();
    const std::string code = NewestCode(outbox);  // The request only views it
    verify.code = code;
    AccountReply in = player.answer(AccountRequestKind::VerifyCode, verify);
    EXPECT_TRUE(in.ok) << in.message << " code " << verify.code << "\n" << server.logText();
    EXPECT_NE(server.logText().find("mail not sent"), std::string::npos);

    std::cout << "figures: outbox on " << how << ": sign-up answered \"" << signUp.message
              << "\"; 8 x \"Send a new code\" answered \"" << again.message << "\"; reset answered \"" << reset.message
              << "\"; mails in the outbox: 0; a guest meanwhile: " << (guest.ok ? "served" : "refused")
              << "; after freeing the disk: \"" << sent.message
              << "\", 1 mail, code accepted: " << (in.ok ? "signed in" : "refused") << "\n";
}

}  // namespace
