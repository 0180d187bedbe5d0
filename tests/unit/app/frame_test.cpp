// One frame of the main loop: its order where it shows, the title bar, dragging and quitting.

#include <algorithm>
#include <filesystem>

#include "app/main_loop.h"
#include "app/startup.h"
#include "shell_fixture.h"
#include "ui/theme.h"

namespace {

// Describes the state of the mouse during one frame, not an event, in window coordinates. A click
// therefore takes two frames, one with the button down and one with it up.
ScriptedFrame Mouse(float x, float y, bool down) {
    ScriptedFrame frame;
    frame.mouse = {x, y};
    frame.leftDown = down;
    return frame;
}

}  // namespace

class FrameTest : public ShellTest {
protected:
    // Tests that need the update to run set isDeveloperBuild back to false themselves.
    void SetUp() override {
        ShellTest::SetUp();
        // A developer build runs no update, so the home page shows its buttons at once.
        app->paths.isDeveloperBuild = true;
    }

    // Runs one frame per scripted input and returns whether the loop would go on after the last.
    bool RunScripted(const std::vector<ScriptedFrame>& frames) {
        // All input is queued before the first frame runs. The single poll makes the first
        // scripted frame current, because RunFrame reads input that is already there; the later
        // ones are taken up as the frames run.
        for (const ScriptedFrame& frame : frames) ScriptFrame(frame);
        PollScriptedInput();
        bool goOn = true;
        // Stops at the first frame that ends the loop, so scripted frames after it are not run and
        // the result is false.
        for (std::size_t i = 0; i < frames.size() && goOn; ++i) goOn = RunFrame(*app);
        return goOn;
    }

    // Finds the first recorded command of this kind with exactly this rectangle, or -1. Commands
    // are recorded in drawing order, so a larger index means drawn later and therefore on top.
    // Comparing floats exactly works because the callers pass whole-numbered coordinates.
    int IndexOfRectangle(DrawKind kind, Rectangle rect) const {
        const auto& commands = RecordedCommands();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Rectangle& r = commands[i].rect;
            if (commands[i].kind == kind && r.x == rect.x && r.y == rect.y && r.width == rect.width &&
                r.height == rect.height) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

TEST_F(FrameTest, APageIsDrawnUnderTheTitleBarAndTheChromeOnTop) {
    app->page = PageId::LogInPage;
    // The frame's commands stay recorded until the next BeginDrawing.
    ASSERT_TRUE(RunScripted({ScriptedFrame{}}));
    const DrawCommand* title = FindText("LOG IN");
    ASSERT_NE(title, nullptr);
    EXPECT_GT(title->rect.y, 60);  // centred at 60 in page coordinates, 30 lower in the window
    EXPECT_LT(title->rect.y, 100);

    const int footer = IndexOfRectangle(DrawKind::Rectangle, Rectangle{0, 526, WindowWidth, 34});
    const int titleBar = IndexOfRectangle(DrawKind::Rectangle, Rectangle{0, 0, WindowWidth, TitleBarHeight});
    const int rule = IndexOfRectangle(DrawKind::Rectangle, Rectangle{0, TitleBarHeight - 1, WindowWidth, 1});
    const int border = IndexOfRectangle(DrawKind::RectangleLines, Rectangle{0, 0, WindowWidth, WindowHeight});
    // Only the footer needs its own check for -1. The others are compared in a chain, each with
    // the one before it, so a missing one fails as smaller.
    ASSERT_GE(footer, 0);
    EXPECT_GT(titleBar, footer);
    EXPECT_GT(rule, titleBar);
    EXPECT_GT(border, rule);
    // The offset that moves the page below the title bar has to be back at 0 after the frame, or
    // whatever is drawn or hit-tested next would be shifted as well.
    EXPECT_EQ(GetWidgetContext().ContentOffsetY, 0);

    // With a native frame the system draws the border, so the launcher's own outline has to be
    // missing. This frame starts a new recording, so the outline of the first one can't be found.
    app->nativeFrame = true;
    ASSERT_TRUE(RunScripted({ScriptedFrame{}}));
    EXPECT_EQ(IndexOfRectangle(DrawKind::RectangleLines, Rectangle{0, 0, WindowWidth, WindowHeight}), -1);
}

TEST_F(FrameTest, ARepliedLogInIsDrawnInTheSameFrame) {
    app->page = PageId::LogInPage;
    AccountReply reply;
    reply.ok = true;
    reply.username = "ada";
    reply.nickname = "Ada L";
    // The reply waits in the link before the frame starts. The frame has to handle replies before
    // it draws; in the other order "LOG IN" would be shown once more.
    app->link.replies.push_back(reply);
    ASSERT_TRUE(RunScripted({ScriptedFrame{}}));
    EXPECT_EQ(app->page, PageId::HomePage);
    EXPECT_NE(FindText("Hello, Ada L"), nullptr);
    EXPECT_EQ(FindText("LOG IN"), nullptr);
}

// Press and release are run separately to show that the button acts on release: the press alone
// leaves quitRequested false. The frame of the release is still drawn in full, and only its result
// ends the loop.
TEST_F(FrameTest, TheCloseButtonEndsTheLoopAfterItsFrame) {
    EXPECT_TRUE(RunScripted({Mouse(740, 15, true)}));
    EXPECT_FALSE(app->quitRequested);
    EXPECT_FALSE(RunScripted({Mouse(740, 15, false)}));
    EXPECT_TRUE(app->quitRequested);
    EXPECT_NE(IndexOfRectangle(DrawKind::Rectangle, Rectangle{0, 0, WindowWidth, TitleBarHeight}),
              -1);  // that frame was drawn
}

TEST_F(FrameTest, TheMinimiseButtonMinimises) {
    // Compared with the count before, so minimises recorded earlier don't matter.
    const int before = RecordedMinimizeCount();
    EXPECT_TRUE(RunScripted({Mouse(708, 15, true), Mouse(708, 15, false)}));
    EXPECT_EQ(RecordedMinimizeCount(), before + 1);
    EXPECT_FALSE(app->quitRequested);
}

TEST_F(FrameTest, EscapeNeverClosesTheWindowButTheSystemCan) {
    // raylib takes Escape as the exit key by default, so the window is configured before the
    // Escape frames run.
    ConfigureOpenWindow(*app);
    EXPECT_FALSE(app->nativeFrame);  // no window manager service here: the launcher draws its border
    ScriptedFrame escape;
    escape.keysDown = {KEY_ESCAPE};
    // The empty frame in the middle releases the key, so this makes two separate presses instead
    // of one long one.
    EXPECT_TRUE(RunScripted({escape, ScriptedFrame{}, escape}));
    ScriptedFrame close;
    close.closeRequested = true;
    EXPECT_FALSE(RunScripted({ScriptedFrame{}, close}));
}

TEST_F(FrameTest, APressOnEmptySpaceDragsTheWindow) {
    SetWindowPosition(100, 200);
    // The first frame rests on the spot with the button up, the second presses there and sets the
    // anchor, and the third moves by (12, -5). The window goes from (100, 200) to (112, 195).
    EXPECT_TRUE(RunScripted({Mouse(50, 480, false), Mouse(50, 480, true), Mouse(62, 475, true)}));
    EXPECT_TRUE(app->dragging);
    EXPECT_EQ(app->dragAnchor.x, 50);
    EXPECT_EQ(app->dragAnchor.y, 480);
    Vector2 position = GetWindowPosition();
    EXPECT_EQ(position.x, 112);
    EXPECT_EQ(position.y, 195);
    // Releasing the button ends the drag; moving on moves nothing.
    EXPECT_TRUE(RunScripted({Mouse(62, 475, false), Mouse(90, 400, false)}));
    EXPECT_FALSE(app->dragging);
    position = GetWindowPosition();
    EXPECT_EQ(position.x, 112);
    EXPECT_EQ(position.y, 195);
}

TEST_F(FrameTest, TheWindowFollowsEachMoveAwayFromTheAnchor) {
    // The window follows the mouse, so once it has moved the mouse is back at the anchor in window
    // coordinates: that frame moves nothing, and the next move is followed from there.
    SetWindowPosition(100, 200);
    // The anchor stays at (50, 480) for the whole drag. The move to x = 60 adds 10, giving 110,
    // and the return to 50 adds nothing. Below, (53, 484) adds (3, 4), giving (113, 204). If the
    // anchor followed the mouse instead, the return to 50 would pull the window back.
    EXPECT_TRUE(RunScripted({Mouse(50, 480, false), Mouse(50, 480, true), Mouse(60, 480, true), Mouse(50, 480, true)}));
    EXPECT_EQ(GetWindowPosition().x, 110);
    EXPECT_TRUE(RunScripted({Mouse(53, 484, true), Mouse(50, 480, true)}));
    EXPECT_EQ(GetWindowPosition().x, 113);
    EXPECT_EQ(GetWindowPosition().y, 204);
}

TEST_F(FrameTest, ThePressOnTheBannerAndTheFooterDragsToo) {
    // The third point lies on the title bar, left of its buttons. Each round starts with the
    // button up and ends with a release, so no drag or press carries over into the next point.
    for (const Vector2 point : {Vector2{20, 60}, Vector2{380, 545}, Vector2{300, 12}}) {
        SetWindowPosition(0, 0);
        app->dragging = false;
        EXPECT_TRUE(RunScripted({Mouse(point.x, point.y, false), Mouse(point.x, point.y, true),
                                 Mouse(point.x + 5, point.y, true), Mouse(point.x + 5, point.y, false)}));
        EXPECT_EQ(GetWindowPosition().x, 5) << point.x << "," << point.y;
    }
}

TEST_F(FrameTest, APressOnAWidgetDoesNotDrag) {
    SetWindowPosition(100, 200);
    // The guest view's "Log in" button spans (130, 330) to (370, 386).
    EXPECT_TRUE(RunScripted({Mouse(200, 350, true), Mouse(230, 360, true)}));
    // Holding the button and moving on doesn't turn a press that began on a widget into a drag.
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(GetWindowPosition().x, 100);
    // The title bar's buttons are widgets as well.
    EXPECT_TRUE(RunScripted({Mouse(50, 480, false), Mouse(708, 15, true), Mouse(690, 40, true)}));
    // The mouse has left the minimise button by now, at (690, 40), but the press began there and
    // still belongs to it.
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(GetWindowPosition().x, 100);
}

// Frame one rests on the "Log in" button, so a widget was hot in the frame before the press. That
// press starts no drag, and neither does holding it in the frame after. This is why the dragging
// tests begin with a frame that rests on empty space.
TEST_F(FrameTest, APressJustAfterLeavingAWidgetDoesNotDrag) {
    SetWindowPosition(100, 200);
    EXPECT_TRUE(RunScripted({Mouse(200, 350, false), Mouse(50, 480, true), Mouse(70, 480, true)}));
    EXPECT_FALSE(app->dragging);
    EXPECT_EQ(GetWindowPosition().x, 100);
}

TEST_F(FrameTest, ASuccessfulRestartLeavesTheFrameBeforeDrawing) {
    app->paths.isDeveloperBuild = false;
    app->paths.launcherExePath = GamePath("VantorLauncher.exe");
    // A program that really starts has to stand at the launcher's path, because the restart runs
    // it.
    std::filesystem::copy_file(RECORD_ARGS_HELPER, app->paths.launcherExePath);
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    // These three lines put the sequence at its last step: the restart is already announced, the
    // updater's state is already logged, and a countdown of 0 is due in this frame.
    app->launcherLog = {"Restarting the launcher..."};
    app->lastLoggedUpdaterState = UpdateState::UpToDate;
    app->restartCountdown = 0;
    // Emptied first, so that an empty recording afterwards proves that this frame drew nothing.
    ClearRecordedCommands();
    EXPECT_FALSE(RunFrame(*app));
    EXPECT_TRUE(RecordedCommands().empty());
}

TEST_F(FrameTest, TheFrameBeforeTheGameInstallationSaysSo) {
    // The installation may block for seconds: the frame shown meanwhile must say why.
    app->paths.isDeveloperBuild = false;
    // With the game present the text is "Installing the new version..."; without it, it would be
    // "Installing Vantor...".
    WriteFile(GamePath("vantor.exe"), "game");
    GameUpdaterTestAccess(app->updater).enter(UpdateState::ReadyToInstall);  // nothing really staged: installs at once
    // The first frame shows the text and leaves the updater in ReadyToInstall. The installation
    // happens in the second, which then already draws "Up to date".
    ASSERT_TRUE(RunScripted({ScriptedFrame{}}));
    EXPECT_NE(FindText("Installing the new version..."), nullptr);
    EXPECT_EQ(app->updater.state(), UpdateState::ReadyToInstall);
    ASSERT_TRUE(RunScripted({ScriptedFrame{}}));
    EXPECT_EQ(app->updater.state(), UpdateState::UpToDate);
    EXPECT_EQ(FindText("Installing the new version..."), nullptr);
    EXPECT_NE(FindText("Up to date"), nullptr);
}

// Five frames in all: 1 and 2 show "Installing..." with nothing replaced yet, the third installs
// and shows "Restarting...", the fourth shows it again, and the fifth restarts and ends the loop.
// A change to either countdown shifts these numbers.
TEST_F(FrameTest, TwoFramesSayInstallingBeforeTheLauncherIsReplacedAndTwoMoreBeforeTheRestart) {
    app->paths.isDeveloperBuild = false;
    app->paths.launcherExePath = GamePath("VantorLauncher.exe");  // runs from the game folder
    std::filesystem::copy_file(RECORD_ARGS_HELPER, app->paths.launcherExePath);
    app->launcherStage = LauncherUpdateStage::UpdatingLauncher;
    GameUpdaterTestAccess(app->updater).enter(UpdateState::UpToDate);
    // The log line tells whether the launcher has been replaced. It is looked up anew at each
    // call, since the frames add to the log.
    const auto installed = [&] {
        return std::find(app->launcherLog.begin(), app->launcherLog.end(),
                         "Installed: " + app->paths.launcherExePath) != app->launcherLog.end();
    };
    for (int frame = 1; frame <= 2; ++frame) {
        ASSERT_TRUE(RunScripted({ScriptedFrame{}})) << frame;
        EXPECT_NE(FindText("Installing..."), nullptr) << frame;
        EXPECT_FALSE(installed()) << frame;
    }
    for (int frame = 3; frame <= 4; ++frame) {
        ASSERT_TRUE(RunScripted({ScriptedFrame{}})) << frame;
        EXPECT_NE(FindText("Restarting..."), nullptr) << frame;
        EXPECT_TRUE(installed()) << frame;
    }
    EXPECT_FALSE(RunScripted({ScriptedFrame{}}));  // restarted
    // RunFrame's false doesn't say why the loop ended; the empty error text rules out a failed
    // restart.
    EXPECT_TRUE(app->launcherError.empty());
}
