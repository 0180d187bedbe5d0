// vantor-release: the publisher's tool: key pairs, signed releases, and checking a release the
// way the launcher will.
#include "net/secure_channel.h"
#include "platform/read_only_file.h"
#include "server/key_files.h"
#include "server/release_files.h"
#include "server/served_release.h"

#include <sodium.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* Usage =
    "Usage:\n"
    "  vantor-release keygen DIR\n"
    "  vantor-release publish SOURCE_DIR RELEASE_DIR --version TEXT --signing-key FILE [--sequence N]\n"
    "                         [--mirror URL]...\n"
    "      (the sequence is one more than the release in RELEASE_DIR had, or N)\n"
    "  vantor-release verify RELEASE_DIR --public-key FILE\n";

// Returns the exit status, so that main can report an error and leave in one statement.
int Fail(const std::string& message) {
    std::cerr << "vantor-release: " << message << "\n";
    return 1;
}

// Shows progress on the terminal for releases big enough to take a moment, a few times a second.
struct ProgressPrinter {
    std::chrono::steady_clock::time_point last{};
    // Marks that a line has been printed, so the first report is never held back by the time
    // limit.
    bool shown = false;
    const char* verb;
    explicit ProgressPrinter(const char* v) : verb(v) {}
    void operator()(const PublishProgress& p) {
        // Either measure is enough: 64 MiB (67108864 bytes) in total, or 200 files.
        bool big = p.bytesTotal >= (64ULL << 20) || p.filesTotal >= 200;
        if (!big) return;
        auto now = std::chrono::steady_clock::now();
        bool done = p.filesDone == p.filesTotal && p.bytesDone == p.bytesTotal;
        // The first and the finishing report get through; those between are dropped until 250 ms
        // have passed, so at most about four a second.
        if (!done && shown && now - last < std::chrono::milliseconds(250)) return;
        last = now;
        shown = true;
        // The carriage return makes each report overwrite the one before; only the finishing one
        // ends the line. It goes to stderr, which leaves stdout to the result.
        fprintf(stderr, "\r%s: %zu/%zu files, %.1f/%.1f MiB", verb, p.filesDone, p.filesTotal, p.bytesDone / 1048576.0,
                p.bytesTotal / 1048576.0);
        if (done) fprintf(stderr, "\n");
        fflush(stderr);
    }
};

// Finds the first use of the option and removes it and its value from the arguments. False has two
// meanings: with err untouched the option is absent, with err set its value is missing. Since err
// is never cleared here, callers check it after each call. A repeated option stays in the
// arguments, where UnknownOption reports it unless the caller loops.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value, std::string& err) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name) continue;
        if (i + 1 >= args.size()) {
            err = name + " needs a value";
            return false;
        }
        value = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return false;
}

// What is left once a command has taken its options is its folders; anything else that starts
// like an option is a mistake to name, not a folder to create.
std::string UnknownOption(const std::vector<std::string>& args) {
    // A lone "-" is let through as a folder name.
    for (const std::string& a : args)
        if (a.size() > 1 && a[0] == '-') return "unknown option " + a + "\n" + Usage;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for among all the words before anything else, so it wins even after a command
    // and its options.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << Usage;
            return 0;
        }
    }
    if (args.empty()) {
        std::cerr << Usage;
        // Status 2 marks a call without a command; errors reported through Fail end with 1.
        return 2;
    }
    if (args[0].rfind("-", 0) == 0) return Fail("unknown option " + args[0] + "\n" + Usage);
    // Comes before the commands, which make keys, sign, verify and wipe memory with libsodium.
    if (!ensureSodium()) return Fail(CryptoStartFailedText);
    std::string command = args[0];
    args.erase(args.begin());
    std::string err;
    if (command == "keygen") {
        err = UnknownOption(args);
        if (!err.empty()) return Fail(err);
        if (args.size() != 1) return Fail(std::string("keygen takes one folder\n") + Usage);
        err = GenerateKeys(args[0]);
        if (!err.empty()) return Fail(err);
        std::cout << "Wrote update-signing.secret, update-signing.public, server.secret and server.public in "
                  << args[0] << "\n";
        return 0;
    }
    if (command == "publish") {
        std::string version, keyFile;
        bool hasVersion = TakeOption(args, "--version", version, err);
        if (!err.empty()) return Fail(err);
        bool hasKey = TakeOption(args, "--signing-key", keyFile, err);
        if (!err.empty()) return Fail(err);
        std::string sequenceText;
        bool hasSequence = TakeOption(args, "--sequence", sequenceText, err);
        if (!err.empty()) return Fail(err);
        // Stays empty without --sequence, which leaves the number to PublishRelease.
        std::optional<uint64_t> sequence;
        if (hasSequence) {
            uint64_t value = 0;
            auto [end, error] = std::from_chars(sequenceText.data(), sequenceText.data() + sequenceText.size(), value);
            // from_chars stops at the first character that is no digit, so the end must be the end
            // of the text: "12x" stops at x and is refused. 18446744073709551616 is one too large
            // and sets the error; 0 parses but is refused by its value.
            if (sequenceText.empty() || error != std::errc() || end != sequenceText.data() + sequenceText.size() ||
                value == 0)
                return Fail("--sequence needs a whole number from 1 to 18446744073709551615");
            sequence = value;
        }
        std::vector<std::string> mirrors;
        // Each pass takes one --mirror out, so the list keeps the order of the command line. The
        // loop also ends on a --mirror without a value, hence the check of err after it.
        for (std::string mirror; TakeOption(args, "--mirror", mirror, err);) mirrors.push_back(mirror);
        if (!err.empty()) return Fail(err);
        // Has to follow every TakeOption, or the valid options would still be there and be
        // reported as unknown.
        err = UnknownOption(args);
        if (!err.empty()) return Fail(err);
        if (!hasVersion || !hasKey || args.size() != 2)
            return Fail(std::string("publish needs its two folders, --version and --signing-key\n") + Usage);
        std::vector<uint8_t> secret;
        err = ReadKeyFile(keyFile, 64, secret);
        if (!err.empty()) return Fail(err);
        ProgressPrinter printer("Hashing");
        uint64_t published = 0;
        // Passed by reference, so that the time of the last report and the shown flag live on in
        // this one printer, not in a copy.
        err = PublishRelease(args[0], args[1], version, sequence, secret, std::ref(printer), &published, mirrors);
        // Wiped before the result is looked at, so the signing key is cleared after failure and
        // success alike.
        sodium_memzero(secret.data(), secret.size());
        if (!err.empty()) return Fail(err);
        std::cout << "Published \"" << version << "\" as sequence " << published << " into " << args[1] << "\n";
        return 0;
    }
    if (command == "verify") {
        std::string keyFile;
        bool hasKey = TakeOption(args, "--public-key", keyFile, err);
        if (!err.empty()) return Fail(err);
        err = UnknownOption(args);
        if (!err.empty()) return Fail(err);
        if (!hasKey || args.size() != 1)
            return Fail(std::string("verify needs a release folder and --public-key\n") + Usage);
        std::vector<uint8_t> key;
        err = ReadKeyFile(keyFile, 32, key);
        if (!err.empty()) return Fail(err);
        ProgressPrinter printer("Checking");
        RaiseOpenFileLimit();  // the check holds every file of the release open, as the server does
        // The key goes back to hex because VerifyRelease takes text; reading it first has made
        // sure that it is exactly 32 bytes.
        err = VerifyRelease(args[0], HexOf(key.data(), key.size()), std::ref(printer));
        if (!err.empty()) return Fail(err);
        std::cout << "The release in " << args[0] << " is good: signed, and every file matches\n";
        return 0;
    }
    return Fail("unknown command " + command + "\n" + Usage);
}
