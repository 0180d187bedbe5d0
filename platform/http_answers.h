// What both systems' HttpTransfers say of an answer, in one place: the texts of the problems
// the callers log, and the rules of a ranged GET's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* AnswerTooLargeProblem = "an answer larger than it may be";

// The Range header's value asking for bytes [offset, offset + length): "bytes=FIRST-LAST".
std::string RangeRequestValue(uint64_t offset, size_t length);
// Why the head of an answer to a ranged GET of [offset, offset + length) is not that range, from
// its status and its Content-Range (nullptr when it has none); empty when it is.
std::string RangeAnswerProblem(long status, const char* contentRange, uint64_t offset, size_t length);
// A ranged answer's body of more than length bytes, and one that ended at `received` bytes.
std::string RangeTooLongProblem(size_t length);
std::string RangeShortProblem(size_t received, size_t length);
