// Freed memory given back to the system: what the allocator keeps of blocks freed in the middle
// of its pool (live blocks on both sides, so no trimming at free can reach them) leaves the
// process's resident memory once ReturnFreeMemory is called.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if defined(__linux__)
long residentAnonKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

TEST(ReturnFreeMemory, GivesBackBlocksFreedBetweenLiveOnes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed blocks in quarantine, not in the C library's pool";
#endif
    // Blocks below the size the allocator maps on their own, each followed by a small one that
    // stays: freed, they lie between live blocks and stay resident until returned.
    constexpr size_t BlockBytes = 96 * 1024, Blocks = 192;  // 18 MiB
    std::vector<void*> blocks, pins;
    volatile unsigned sum = 0;
    for (size_t i = 0; i < Blocks; ++i) {
        void* block = std::malloc(BlockBytes);
        ASSERT_NE(block, nullptr);
        std::memset(block, int(i + 1), BlockBytes);
        sum = sum + static_cast<unsigned char*>(block)[BlockBytes / 2];
        blocks.push_back(block);
        pins.push_back(std::malloc(64));
    }
    for (void* block : blocks) std::free(block);
    const long before = residentAnonKiB();
    ReturnFreeMemory();
    const long after = residentAnonKiB();
    for (void* pin : pins) std::free(pin);
    EXPECT_GT(before - after, long(Blocks * BlockBytes / 1024) * 3 / 4)
        << "resident anonymous memory " << before << " KiB before, " << after << " KiB after";
}
#endif

}  // namespace
