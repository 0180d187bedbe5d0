// The frame's supervision of the account link: the reconnect timer, the game run restarted when
// the link comes back, and the token log-in giving up on a failed link.

#include "app/link_supervision.h"
#include "shell_fixture.h"

class LinkSupervisionTest : public ShellTest {};

TEST_F(LinkSupervisionTest, ARetryableFailureArmsTheReconnectTimer) {
    app->link.errorText = "Can't reach the server";
    app->link.retryable = true;
    app->requestInFlight = true;
    SuperviseLink(*app);
    EXPECT_TRUE(app->reconnecting);
    EXPECT_FALSE(app->requestInFlight);  // its reply will never come
    EXPECT_DOUBLE_EQ(app->nextAttemptAt, clock.now() + 5);
    EXPECT_FALSE(app->everSecured);

    // A permanent failure stays on screen without a timer.
    app->reconnecting = false;
    app->link.errorText = "That server isn't Vantor's (its key is wrong)";
    app->link.retryable = false;
    SuperviseLink(*app);
    EXPECT_FALSE(app->reconnecting);
}

TEST_F(LinkSupervisionTest, ALinkThatComesBackRestartsAFinishedGameRunOnce) {
    app->reconnecting = true;
    app->link.secured = true;
    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    SuperviseLink(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
    EXPECT_FALSE(app->reconnecting);
    EXPECT_TRUE(app->everSecured);

    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    SuperviseLink(*app);  // already settled: nothing starts again
    EXPECT_EQ(app->updater.state(), UpdateState::UpToDate);
}

TEST_F(LinkSupervisionTest, TheTokenLogInGivesUpOnAFailedLink) {
    app->autoLogInPending = true;
    AutoLogInStep(*app);  // still connecting: keep waiting
    EXPECT_TRUE(app->autoLogInPending);
    EXPECT_FALSE(app->signedIn);

    app->link.errorText = "Can't reach the server";
    AutoLogInStep(*app);
    EXPECT_FALSE(app->autoLogInPending);
    EXPECT_TRUE(app->signedIn);  // the remembered account shows, so an installed game can be played
}
