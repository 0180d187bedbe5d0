// The rules of a ranged GET's answer: a 206 whose Content-Range names exactly the range asked.
#include "platform/http_answers.h"

#include <cstdio>

namespace {

// "bytes FIRST-LAST/TOTAL" (TOTAL a number or "*"): whether it names exactly [offset, offset + length).
bool NamesRange(const char* contentRange, uint64_t offset, uint64_t length) {
    unsigned long long first = 0, last = 0;
    char slash = 0;
    // The %c must consume the slash, so a value that ends after the second number yields two
    // conversions and is refused. What follows the slash is not examined.
    if (std::sscanf(contentRange, "bytes %llu-%llu%c", &first, &last, &slash) != 3 || slash != '/') return false;
    // Both ends are inclusive, hence the minus one: offset 100 and length 50 match only 100-149.
    return first == offset && last == offset + length - 1;
}

}  // namespace

// Needs a length of at least 1, as the last byte is computed as offset + length - 1.
std::string RangeRequestValue(uint64_t offset, size_t length) {
    return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

// An empty result means the answer can be used. The null test has to come before NamesRange, which
// hands the pointer straight to sscanf.
std::string RangeAnswerProblem(long status, const char* contentRange, uint64_t offset, size_t length) {
    if (status == 200) return "HTTP 200 with the whole body where a range was asked (ranges not served)";
    if (status != 206) return "HTTP " + std::to_string(status);
    if (!contentRange) return "HTTP 206 without a Content-Range";
    if (!NamesRange(contentRange, offset, length))
        return "HTTP 206 with the range \"" + std::string(contentRange) + "\" where bytes " + std::to_string(offset) +
               "-" + std::to_string(offset + length - 1) + " were asked";
    return "";
}

std::string RangeTooLongProblem(size_t length) {
    return "a range longer than the " + std::to_string(length) + " bytes asked";
}

std::string RangeShortProblem(size_t received, size_t length) {
    return "a range of " + std::to_string(received) + " bytes where " + std::to_string(length) + " were asked";
}
