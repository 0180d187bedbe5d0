// The sign-up rules as a table of cases, run against both ends: the launcher's step-1 check and
// the server's handling of a SignUp request must give the same sentence for every row.
#pragma once

#include <string>
#include <vector>

struct SignUpCase {
    std::string user, nick, password, email;
    std::string message;  // the first broken rule's sentence; empty when the sign-up may go on
};

inline const std::vector<SignUpCase>& SignUpCases() {
    const std::string badUser = "Usernames are 3-16 letters, digits or _";
    const std::string badNick = "Nicknames are 3-16 characters";
    const std::string badPassword = "Passwords are 8 or more characters";
    const std::string badEmail = "That email doesn't look right";
    static const std::vector<SignUpCase> cases = {
        // The first broken rule speaks, in the order username, nickname, password, e-mail.
        {"", "", "", "", badUser},
        {"ab", "x", "short", "bad", badUser},
        {"ann", "Ni", "short", "bad", badNick},
        {"ann_16_chars_xyz", "Nic", "passwor", "bad", badPassword},
        // Usernames: 3 to 16 ASCII letters, digits or "_".
        {"abcdefghijklmnopq", "Nick", "password1", "a@b.c", badUser},
        {"ann-marie", "Nick", "password1", "a@b.c", badUser},
        {"ann marie", "Nick", "password1", "a@b.c", badUser},
        {"ann\xc3\xa9", "Nick", "password1", "a@b.c", badUser},
        {"Ann_16_chars_xyz", "Nick", "password1", "a1@b.c", ""},
        // Nicknames: 3 to 16 printable ASCII characters, spaces inside only.
        {"ann", "Nicknames_17_chr", "password1", "a2@b.c", ""},
        {"ann", "Nicknames_17_chrs", "password1", "a@b.c", badNick},
        {"ann", "Ann\n", "password1", "a@b.c", badNick},
        {"ann", " Ann", "password1", "a@b.c", badNick},
        {"ann", "Ann ", "password1", "a@b.c", badNick},
        {"ann", "Zo\xc3\xab", "password1", "a@b.c", badNick},
        {"Alice_99", "A l i", "password1", "a3@b.c", ""},
        // Passwords: 8 bytes or more.
        {"ann", "Nic", "passwor", "a@b.c", badPassword},
        {"ann", "Nic", "password", "a4@b.c", ""},
        // E-mail addresses: one "@" with something before it, a "." after it, no spaces.
        {"ann", "Nic", "password", "ann.smith@example", badEmail},
        {"ann", "Nic", "password", "annexample.com", badEmail},
        {"ann", "Nic", "password", "a.b@c", badEmail},
        {"ann", "Nic", "password", "@b.c", badEmail},
        {"ann", "Nic", "password", "a@b@c.d", badEmail},
        {"ann", "Nic", "password", "a b@c.d", badEmail},
        {"ann", "Nic", "password", "a@b.c\t", badEmail},
        {"ann", "Nic", "password", "a@" + std::string(117, 'b') + ".c", badEmail},
        {"ann", "Nic", "password", "a@" + std::string(116, 'b') + ".c", ""},
        {"ann", "Nic", "password", "ann@example.", ""},
    };
    return cases;
}
