// One launcher per game folder: the lock is the first one's until it lets go or ends, a later
// one may wait for it, and a knock reaches the holder.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/unit/platform/platform_support.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
using Result = InstanceLock::Result;

TEST(InstanceLock, TheFolderIsTheFirstOnesUntilItLetsGo) {
    TempFolder temp;
    const std::string folder = temp.path("game/user/");  // made when missing
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->acquire(folder, 0), Result::Acquired);
    InstanceLock second;
    EXPECT_EQ(second.acquire(folder, 0), Result::HeldByAnother);
    EXPECT_EQ(InstanceLock().acquire(temp.path("other game/user/"), 0), Result::Acquired);  // another folder
    first.reset();
    EXPECT_EQ(second.acquire(folder, 0), Result::Acquired);
}

// A launcher that restarted itself waits for the one that started it to end.
TEST(InstanceLock, AWaitingLauncherGetsTheLockWhenTheHolderEnds) {
    TempFolder temp;
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->acquire(temp.folder(), 0), Result::Acquired);
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        first.reset();
    });
    InstanceLock restarted;
    EXPECT_EQ(restarted.acquire(temp.folder(), 20), Result::Acquired);
    ending.join();
}

#ifndef _WIN32
TEST(InstanceLock, AKnockReachesTheHolderOnce) {
    TempFolder temp;
    InstanceLock holder;
    ASSERT_EQ(holder.acquire(temp.folder(), 0), Result::Acquired);
    EXPECT_FALSE(holder.frontRequested());
    EXPECT_TRUE(AskInstanceToComeForward(temp.folder(), 0));
    EXPECT_TRUE(AskInstanceToComeForward(temp.folder(), 0));
    EXPECT_TRUE(holder.frontRequested());
    EXPECT_FALSE(holder.frontRequested());
}

TEST(InstanceLock, NobodyToKnockOnAnswersFalseInTime) {
    TempFolder temp;
    {
        InstanceLock gone;
        ASSERT_EQ(gone.acquire(temp.folder(), 0), Result::Acquired);
    }
    EXPECT_FALSE(AskInstanceToComeForward(temp.folder(), 0.2));  // the FIFO is left, nobody reads it
}

// A holder that dies without cleaning up (here: _exit, as a crash) leaves its lock file behind,
// and the next launcher takes the folder all the same.
TEST(InstanceLock, ALockLeftByACrashedLauncherDoesNotBlock) {
    TempFolder temp;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* lock = new InstanceLock;  // never destroyed
        char answer = lock->acquire(temp.folder(), 0) == Result::Acquired ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(InstanceLock().acquire(temp.folder(), 0), Result::HeldByAnother);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(std::filesystem::exists(temp.path(InstanceLockFileName)));
    EXPECT_EQ(InstanceLock().acquire(temp.folder(), 0), Result::Acquired);
}
#else
TEST(InstanceLock, AHolderWithoutAWindowCannotBeBroughtForward) {
    TempFolder temp;
    InstanceLock holder;
    ASSERT_EQ(holder.acquire(temp.folder(), 0), Result::Acquired);
    EXPECT_FALSE(AskInstanceToComeForward(temp.folder(), 0.2));
}
#endif
}  // namespace
