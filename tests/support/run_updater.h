// Runs an updater against a game server to the end of its run, and installs what it staged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/server_fixture.h"
#include "update/game_updater.h"

// Starts a run and pumps it in small slices as between frames (calling `between`, when given,
// after each slice) until it ends, for timeoutMs at most: the state it ended in, a test failure
// when it never did.
inline UpdateState RunToEnd(GameUpdater& updater, uint16_t port, const std::string& game, int timeoutMs = 60000,
                            const std::function<void()>& between = {}) {
    updater.start("127.0.0.1", port, game, {}, {});
    EXPECT_TRUE(PollUntil(
        [&] {
            updater.step();
            updater.pumpFor(0.002);
            if (between) between();
        },
        [&] { return updater.state() >= UpdateState::ReadyToInstall; }, timeoutMs))
        << "the run is still " << static_cast<int>(updater.state());
    return updater.state();
}

// RunToEnd, then the install of what the run staged (ReadyToInstall: it was installed as well).
inline UpdateState RunAndInstall(GameUpdater& updater, uint16_t port, const std::string& game, int timeoutMs = 60000) {
    UpdateState ended = RunToEnd(updater, port, game, timeoutMs);
    if (ended == UpdateState::ReadyToInstall) {
        EXPECT_TRUE(updater.installStaged(10)) << updater.errorText();
    }
    return ended;
}
