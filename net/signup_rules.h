// SignUpProblem: the rules a new account's username, nickname, password and e-mail address keep,
// checked by the launcher before it sends a sign-up and by the server when one arrives.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t SignUpEmailLimit = 120;  // bytes; the launcher's e-mail field takes no more

// The sentence for the first rule the values break, in the order username, nickname, password,
// e-mail address; empty when every rule holds. Lengths are in bytes.
std::string SignUpProblem(const std::string& username, const std::string& nickname, const std::string& password,
                          const std::string& email);
