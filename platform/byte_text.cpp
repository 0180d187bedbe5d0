// The one rule for megabyte figures.
#include "platform/byte_text.h"

#include <cstdio>

std::string FormatMegabytes(uint64_t bytes) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) * (1.0 / 1048576.0));
    return buffer;
}
