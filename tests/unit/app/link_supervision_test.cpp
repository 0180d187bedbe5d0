// The frame's supervision of the account link: the reconnect timer, the game run restarted when
// the link comes back, and the token log-in giving up on a failed link.

#include "app/link_supervision.h"
#include "shell_fixture.h"

class LinkSupervisionTest : public ShellTest {};

TEST_F(LinkSupervisionTest, ARetryableFailureArmsTheReconnectTimer) {
    // A permanent failure stays on screen without a timer.
    ServerLinkTestAccess link(app->link);
    link.fail("That server isn't Vantor's (its key is wrong)", false);
    SuperviseLink(*app);
    EXPECT_FALSE(app->linkSupervisor.reconnecting());

    link.fail("Can't reach the server", true);
    app->requestInFlight = true;
    SuperviseLink(*app);
    EXPECT_TRUE(app->linkSupervisor.reconnecting());
    EXPECT_FALSE(app->requestInFlight);  // its reply will never come
    EXPECT_DOUBLE_EQ(app->linkSupervisor.nextAttemptAt(), clock.now() + 5);
    EXPECT_FALSE(app->linkSupervisor.everSecured());
}

TEST_F(LinkSupervisionTest, ALinkThatComesBackRestartsAFinishedGameRunOnce) {
    ServerLinkTestAccess link(app->link);
    link.fail("Lost connection to server", true);
    SuperviseLink(*app);
    ASSERT_TRUE(app->linkSupervisor.reconnecting());
    link.beginAttempt();
    link.secure();
    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    SuperviseLink(*app);
    EXPECT_EQ(app->updater.state(), UpdateState::Connecting);
    EXPECT_FALSE(app->linkSupervisor.reconnecting());
    EXPECT_TRUE(app->linkSupervisor.everSecured());

    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    SuperviseLink(*app);  // already settled: nothing starts again
    EXPECT_EQ(app->updater.state(), UpdateState::UpToDate);
}

TEST_F(LinkSupervisionTest, TheTokenLogInGivesUpOnAFailedLink) {
    app->autoLogInPending = true;
    AutoLogInStep(*app);  // still connecting: keep waiting
    EXPECT_TRUE(app->autoLogInPending);
    EXPECT_FALSE(app->signedIn);

    ServerLinkTestAccess(app->link).fail("Can't reach the server", true);
    AutoLogInStep(*app);
    EXPECT_FALSE(app->autoLogInPending);
    EXPECT_TRUE(app->signedIn);  // the remembered account shows, so an installed game can be played
}
