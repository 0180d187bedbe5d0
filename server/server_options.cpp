// Command-line parsing for vantor-server: strict, with one clear sentence per mistake.
#include "server/server_options.h"

#include "server/mail_outbox.h"

#include <cstdlib>

namespace {

// Turns the argument list into a ServerCommand in one pass from left to right, and holds the usage
// text. ParseServerCommandLine picks the command kind from the first argument; after that, an
// option that needs a value takes it from the argument behind it. Numbers go through ParseNumber,
// and HOST:PORT pairs through ParseListenAddress. Parsing stops at the first mistake and returns
// its sentence, which can leave the command half filled, so its fields count only when the
// returned string is empty. Rules about what must be present, such as a ban's reason, are checked
// after the loop.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    // Eighteen digits at most, so v stays below 10^18 and the arithmetic below cannot overflow an
    // int64_t. Leading zeros count towards the eighteen.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    // Digits only: a sign, a space or a decimal point fails, so "-1", "+5" and "1.5" are all
    // refused.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // For "27", v goes 0, then 2, then 2 * 10 + 7 = 27.
        v = v * 10 + (c - '0');
    }
    // Both bounds are inclusive. out is written only after this check, so a failed parse leaves
    // the caller's value as it was.
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

std::string ServerUsage() {
    // A default-constructed AccountLimits, so the text shows the built-in defaults even when the
    // command line sets other limits. The ranges and the remaining defaults are plain text:
    // changing a bound in the parser means changing it here too.
    const AccountLimits limits;
    return "Usage:\n"
           "  vantor-server [--listen HOST:PORT] [--data DIR] [--database URI] [--release DIR]\n"
           "                [--documents DIR] [--server-key FILE] [--update-public-key FILE]\n"
           "                [--mail-command \"PROGRAM ARGS\"]\n"
           "                [--password-hash-cost interactive|moderate] [--workers N] [--network-threads N]\n"
           "                [--max-clients N] [--connections-per-address N] [--connects-per-second N]\n"
           "                [--update-idle-seconds N] [--failed-logins-per-account N]\n"
           "                [--failed-logins-per-address N] [--mails-per-hour N] [--metrics HOST:PORT]\n"
           "  vantor-server ban (--data DIR | --database URI) USER --reason TEXT [--by HANDLE]\n"
           "                [--until UNIX_SECONDS]\n"
           "  vantor-server unban (--data DIR | --database URI) USER\n"
           "Defaults, in the folder the server is started in: --listen 127.0.0.1:27777 --data server-data\n"
           "          --release release --documents documents --server-key server.secret\n"
           "          --workers 4, or the cores when fewer, at least 2 (" +
           std::to_string(DefaultAccountWorkers()) +
           " here)\n"
           "Releases: the server serves the release in --release and follows it live: a release that\n"
           "          vantor-release publishes there (or any change, looked at every second, and at once\n"
           "          on SIGHUP) is checked whole and served within seconds, without a restart; a download\n"
           "          already under way finishes from the release it began with. A release must be signed\n"
           "          with --update-public-key (default: the key this build's launchers carry), or it is\n"
           "          refused and the one served stays.\n"
           "Accounts live in DIR/accounts.sqlite3 unless --database names a PostgreSQL database\n"
           "(postgresql://USER@HOST:PORT/NAME) that several servers share; keep its password in\n"
           "~/.pgpass rather than on the command line, where every local user can read it.\n"
           "Network threads: they share the port's ENet hosts (four each) and even out their downloads;\n"
           "          default the cores, at most 16 (1 to 64; one where the system cannot share a port).\n"
           "Connection limits (a launcher holds 2: its account link and, while it updates, its download):\n"
           "  --max-clients N              connections at once, over every network thread (default 2048,\n"
           "                               1 to 65535; one network thread holds at most 3967)\n"
           "  --connections-per-address N  connections one IP address holds at once, of every kind\n"
           "                               (default 64: 32 players behind one NAT; 1 to 4095)\n"
           "  --connects-per-second N      new connection attempts one IP address may make per second, and\n"
           "                               twice that at once; the rest are dropped before they take a slot\n"
           "                               (default 8, 1 to 10000)\n"
           "  --update-idle-seconds N      an update connection that asks for nothing this long is dropped\n"
           "                               (default 300, 10 to 86400); account links are never dropped\n"
           "                               for being idle\n"
           "  A connection that has neither finished its secure handshake nor asked for updates 20 s after\n"
           "  connecting is dropped, and one that never finishes the network library's own connect gives\n"
           "  its slot back after 2 s.\n"
           "Log-in limits (15-minute window for log-ins, one hour for the rest):\n"
           "  --failed-logins-per-account N  wrong passwords for one account from one address, then that\n"
           "                                 address waits (default " +
           std::to_string(limits.failedLogInsPerAccountAndAddress) +
           ")\n"
           "  --failed-logins-per-address N  wrong passwords from one address for any accounts (default " +
           std::to_string(limits.failedLogInsPerAddress) +
           ")\n"
           "  --mails-per-hour N             code mails to one account that went out (default " +
           std::to_string(limits.mailsPerAccountPerHour) +
           ")\n"
           "  past " +
           std::to_string(limits.accountSlowdownAfter) +
           " failures on one account from all addresses together, each further try waits 1 s,\n"
           "  doubling up to " +
           std::to_string(limits.accountDelayMaxSeconds) +
           " s: the account slows down but is never locked, and a remembered\n"
           "  log-in (token) is never refused by these limits.\n"
           "  sign-ups per address: " +
           std::to_string(limits.signUpsPerAddressPerHour) +
           "; guests per address: " + std::to_string(limits.guestsPerAddressPerHour) +
           "\n"
           "Expired codes and tokens and old counter rows are removed every 10 minutes.\n"
           "--metrics HOST:PORT serves Prometheus metrics at http://HOST:PORT/metrics (connections,\n"
           "          downloads, account requests, mails, network threads, the release); keep it on\n"
           "          an address only the monitoring can reach. Off unless given.\n"
           "Under systemd (Type=notify) it reports ready once listening and feeds the watchdog.\n";
}

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port) {
    // Splits at the last colon, so a host may contain colons itself: "[::1]:27777" gives host
    // "[::1]", brackets kept, and port 27777.
    size_t colon = text.rfind(':');
    std::string h = colon == std::string::npos ? text : text.substr(0, colon);
    // Refuses both an empty text and one with only a port, such as ":27777".
    if (h.empty()) return false;
    // Without a colon, port is not touched, which is how a bare host keeps the caller's default.
    // With a colon the port is required: "host:" fails, because ParseNumber refuses an empty text.
    if (colon != std::string::npos) {
        int64_t p = 0;
        if (!ParseNumber(text.substr(colon + 1), 0, 65535, p)) return false;
        // The range check above makes this cast lossless. Nothing can be refused from here on, so
        // a false return leaves both host and port unchanged.
        port = static_cast<uint16_t>(p);
    }
    host = h;
    return true;
}

std::string ParseServerCommandLine(const std::vector<std::string>& args, ServerCommand& command) {
    // Resets everything first, so nothing from an earlier parse survives and options that are not
    // given keep their defaults.
    command = ServerCommand();
    size_t i = 0;
    // The command word counts only as the very first argument. In "--workers 2 ban" the kind stays
    // Serve, and "ban" ends as an unknown option.
    if (!args.empty() && (args[0] == "ban" || args[0] == "unban")) {
        command.kind = args[0] == "ban" ? ServerCommandKind::Ban : ServerCommandKind::Unban;
        i = 1;
    }
    // Record that an option was given, which the field's content cannot tell: --reason "" counts
    // as a reason given.
    bool haveData = false, haveReason = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i then steps past it.
        // Whatever follows is taken, even if it starts with a dash: "--data --listen" names a
        // folder "--listen". The reference a stays bound to the option itself, so error sentences
        // built later still name the option.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        // Returns at once, skipping the checks after the loop, so "ban --help" works without a
        // user. A mistake further left is still reported first.
        if (a == "--help" || a == "-h") {
            command.kind = ServerCommandKind::Help;
            return "";
        } else if (a == "--data") {
            if (!value(command.config.dataFolder)) return "--data needs a folder";
            haveData = true;
        } else if (a == "--database") {
            // The URI is stored before it is checked, so after a refusal the config holds the bad
            // text. Like --data, this option is accepted by serving, ban and unban alike.
            if (!value(command.config.databaseUri) || !IsPostgresUri(command.config.databaseUri))
                return "--database needs a postgresql:// URI, for example postgresql://vantor@db.example.org/vantor";
            // The options in this branch exist only for serving; after ban or unban they reach the
            // other branch and are reported as unknown.
            haveData = true;
        } else if (command.kind == ServerCommandKind::Serve) {
            if (a == "--listen") {
                if (!value(v) || !ParseListenAddress(v, command.config.listenHost, command.config.port))
                    return "--listen needs HOST:PORT, for example 127.0.0.1:27777";
            } else if (a == "--metrics") {
                // The colon is required here because ParseListenAddress accepts a bare host and
                // would leave metricsPort as it was.
                if (!value(v) || v.find(':') == std::string::npos ||
                    !ParseListenAddress(v, command.config.metricsHost, command.config.metricsPort))
                    return "--metrics needs HOST:PORT, for example 127.0.0.1:9187";
            } else if (a == "--release") {
                // For this and the next three path options only a missing value is caught here;
                // whether the path exists is not looked at.
                if (!value(command.config.releaseFolder)) return "--release needs a folder";
            } else if (a == "--documents") {
                if (!value(command.config.documentsFolder)) return "--documents needs a folder";
            } else if (a == "--server-key") {
                if (!value(command.config.serverKeyFile)) return "--server-key needs a file";
            } else if (a == "--update-public-key") {
                if (!value(command.config.updatePublicKeyFile)) return "--update-public-key needs a file";
            } else if (a == "--max-clients") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, static_cast<int64_t>(MaxClientsLimit), n))
                    return "--max-clients needs a number from 1 to " + std::to_string(MaxClientsLimit);
                command.config.maxClients = static_cast<size_t>(n);
            } else if (a == "--network-threads") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, MaxNetworkThreads, n))
                    return "--network-threads needs a number from 1 to " + std::to_string(MaxNetworkThreads);
                command.config.networkThreads = static_cast<int>(n);
            } else if (a == "--connections-per-address") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 4095, n))
                    return "--connections-per-address needs a number from 1 to 4095";
                command.config.addressLimits.connectionsPerAddress = static_cast<size_t>(n);
            } else if (a == "--connects-per-second") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 10000, n))
                    return "--connects-per-second needs a number from 1 to 10000";
                command.config.addressLimits.attemptsPerSecond = static_cast<double>(n);
                // The burst follows the rate, as the usage text promises: 8 per second allows 16
                // at once.
                command.config.addressLimits.attemptBurst = 2.0 * static_cast<double>(n);
            } else if (a == "--update-idle-seconds") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 10, 86400, n))
                    return "--update-idle-seconds needs a number from 10 to 86400";
                command.config.updateIdleSeconds = static_cast<double>(n);
            } else if (a == "--workers") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 64, n)) return "--workers needs a number from 1 to 64";
                command.config.workers = static_cast<int>(n);
            } else if (a == "--failed-logins-per-account" || a == "--failed-logins-per-address" ||
                       a == "--mails-per-hour") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 100000, n)) return a + " needs a number from 1 to 100000";
                // The three options share one range and one parse, and the name then picks the
                // field. The last else stands for --mails-per-hour, so a name added to the
                // condition above needs its own branch here.
                if (a == "--failed-logins-per-account")
                    command.config.limits.failedLogInsPerAccountAndAddress = static_cast<int>(n);
                else if (a == "--failed-logins-per-address")
                    command.config.limits.failedLogInsPerAddress = static_cast<int>(n);
                else
                    command.config.limits.mailsPerAccountPerHour = static_cast<int>(n);
            } else if (a == "--mail-command") {
                if (!value(v)) return "--mail-command needs a program";
                command.config.mailCommand = SplitCommandLine(v);
                // A value that splits into no words is refused like a missing one, so an accepted
                // --mail-command has at least a program name.
                if (command.config.mailCommand.empty()) return "--mail-command needs a program";
            } else if (a == "--password-hash-cost") {
                if (!value(v)) return "--password-hash-cost needs interactive or moderate";
                // The match is exact and case-sensitive: "Moderate" is refused.
                if (v == "interactive")
                    command.config.hashCost = PasswordHashCost::Interactive;
                else if (v == "moderate")
                    command.config.hashCost = PasswordHashCost::Moderate;
                else
                    return "--password-hash-cost needs interactive or moderate";
            } else {
                return "Unknown option " + a;
            }
        } else {
            // The kind is part of the condition, so for unban these three options fall through to
            // the dash check and are reported as unknown.
            if (a == "--reason" && command.kind == ServerCommandKind::Ban) {
                if (!value(command.reason)) return "--reason needs a text";
                haveReason = true;
            } else if (a == "--by" && command.kind == ServerCommandKind::Ban) {
                if (!value(command.bannedBy)) return "--by needs a handle";
            } else if (a == "--until" && command.kind == ServerCommandKind::Ban) {
                // Parses straight into the field, which ParseNumber leaves alone on failure. Zero
                // is allowed and equals the default, a permanent ban.
                if (!value(v) || !ParseNumber(v, 0, 253402300799LL, command.until))
                    return "--until needs seconds since 1970 (0 = permanent)";
            } else if (!a.empty() && a[0] == '-') {
                // Tested before the user name, so a mistyped option is not taken for a user. It
                // also means a name starting with a dash cannot be given.
                return "Unknown option " + a;
            } else if (command.user.empty()) {
                // An empty argument lands here too and leaves user empty, so the check after the
                // loop still asks for the user.
                command.user = a;
            } else {
                return "Only one user name, please (got " + command.user + " and " + a + ")";
            }
        }
    }
    // Help has already returned, so the kind here is Ban or Unban, and the choice between two
    // words below is enough.
    if (command.kind != ServerCommandKind::Serve) {
        if (!haveData)
            return "The " + std::string(command.kind == ServerCommandKind::Ban ? "ban" : "unban") +
                   " command needs --data DIR or --database URI";
        if (command.user.empty()) return "Name the user";
        if (command.kind == ServerCommandKind::Ban && !haveReason) return "The ban command needs --reason TEXT";
    }
    return "";
}
