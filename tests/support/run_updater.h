// Runs an updater against a game server to the end of its run and installs what it staged.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/server_fixture.h"
#include "update/game_updater.h"

// The state the run ended in (ReadyToInstall: it was installed as well); pumps in small slices
// as between frames, for timeoutMs at most.
inline UpdateState RunAndInstall(GameUpdater& updater, uint16_t port, const std::string& game, int timeoutMs = 60000) {
    updater.start("127.0.0.1", port, game, {}, {});
    EXPECT_TRUE(PollUntil(
        [&] {
            updater.step();
            updater.pumpFor(0.002);
        },
        [&] { return updater.state() >= UpdateState::ReadyToInstall; }, timeoutMs));
    UpdateState ended = updater.state();
    if (ended == UpdateState::ReadyToInstall) {
        EXPECT_TRUE(updater.installStaged(10)) << updater.errorText();
    }
    return ended;
}
