// What the benches read of their own process and write for their releases: resident memory from
// /proc, its peak reset, and generated incompressible files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Starts the peak-memory count afresh (Linux: writing 5 to clear_refs resets VmHWM).
inline void resetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// A file of size pseudo-random bytes (xorshift from seed): the same seed, the same bytes.
inline void writeGenerated(const std::filesystem::path& path, uint64_t size, uint64_t seed) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    while (size > 0) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        size -= n;
    }
}
