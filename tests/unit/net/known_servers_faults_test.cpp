// The record of other servers' keys under every file fault: a server remembered while a write,
// a flush or the rename fails leaves the record as it was, with every earlier key intact.
#include <gtest/gtest.h>

#include "net/known_servers.h"
#include "net/secure_channel.h"
#include "tests/support/fault_sweep.h"

namespace {

TEST(KnownServersFileFaults, RecordIsTheOldKeysOrTheOldKeysAndTheNewOne) {
    std::array<uint8_t, 32> key{};
    key.fill(0xcc);
    const std::string before = "# keys\r\nfirst.example.org:4000 " + std::string(64, 'a') + "\r\n";
    const std::string after = before + "second.example.org:4000 " + toHex(key) + "\r\n";
    SweepFileFaults({
        .name = "pin record",
        .files = [&](const TempFolder&) -> std::map<std::string, SweptFile> {
            return {{KnownServersFileName, {before, after}}};
        },
        .act =
            [&](TempFolder& folder) {
                KnownServers servers;
                servers.setRecordFile(folder.path(KnownServersFileName));
                std::error_code error;
                servers.remember("second.example.org", 4000, key, error);
            },
    });
}

}  // namespace
