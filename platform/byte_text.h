// Byte counts as the launcher writes them for players, shared by the progress view and the
// updater's own sentences (which name what a download needs).
#pragma once

#include <cstdint>
#include <string>

// The byte count in units of 1048576 with one decimal, such as "1.5 MB".
std::string FormatMegabytes(uint64_t bytes);
