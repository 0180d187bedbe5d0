// One set of sign-up rules for both ends, so the launcher never lets through a sign-up that the
// server would refuse only after the player has read and accepted both documents.
#include "net/signup_rules.h"

namespace {

bool UsernameValid(const std::string& name) {
    if (name.size() < 3 || name.size() > 16) return false;
    for (char c : name) {
        bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_') return false;
    }
    return true;
}

bool PrintableAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

// Names are shown to other players: no control bytes, and no space at either end that would
// let two names look alike.
bool NicknameValid(const std::string& nick) {
    return nick.size() >= 3 && nick.size() <= 16 && PrintableAscii(nick) && nick.front() != ' ' && nick.back() != ' ';
}

// One "@" with something before it and a "." somewhere after it, no spaces: an address a mail
// can reach has at least that much.
bool EmailValid(const std::string& email) {
    const size_t at = email.find('@');
    return at != std::string::npos && at > 0 && email.find('@', at + 1) == std::string::npos &&
           email.find('.', at + 1) != std::string::npos && email.size() <= SignUpEmailLimit && PrintableAscii(email) &&
           email.find(' ') == std::string::npos;
}

}  // namespace

std::string SignUpProblem(const std::string& username, const std::string& nickname, const std::string& password,
                          const std::string& email) {
    if (!UsernameValid(username)) return "Usernames are 3-16 letters, digits or _";
    if (!NicknameValid(nickname)) return "Nicknames are 3-16 characters";
    if (password.size() < 8) return "Passwords are 8 or more characters";
    if (!EmailValid(email)) return "That email doesn't look right";
    return {};
}
