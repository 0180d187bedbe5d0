// Command-line parsing for vantor-server: strict, with one clear sentence per mistake.
#include "server/server_options.h"

#include "server/mail_outbox.h"

#include <cstdlib>

namespace {

bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

std::string ServerUsage() {
    const AccountLimits limits;
    return "Usage:\n"
           "  vantor-server [--listen HOST:PORT] [--data DIR] [--database URI] [--release DIR]\n"
           "                [--documents DIR] [--server-key FILE] [--max-clients N]\n"
           "                [--mail-command \"PROGRAM ARGS\"] [--password-hash-cost interactive|moderate]\n"
           "                [--workers N] [--failed-logins-per-account N] [--failed-logins-per-address N]\n"
           "                [--mails-per-hour N]\n"
           "  vantor-server ban (--data DIR | --database URI) USER --reason TEXT [--by HANDLE]\n"
           "                [--until UNIX_SECONDS]\n"
           "  vantor-server unban (--data DIR | --database URI) USER\n"
           "Defaults, in the folder the server is started in: --listen 127.0.0.1:27777 --data server-data\n"
           "          --release release --documents documents --server-key server.secret --max-clients 256\n"
           "          --workers 2\n"
           "Accounts live in DIR/accounts.sqlite3 unless --database names a PostgreSQL database\n"
           "(postgresql://USER:PASSWORD@HOST:PORT/NAME) that several servers share.\n"
           "Limits (15-minute window for log-ins, one hour for the rest):\n"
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
           "Expired codes and tokens and old counter rows are removed every 10 minutes.\n";
}

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port) {
    size_t colon = text.rfind(':');
    std::string h = colon == std::string::npos ? text : text.substr(0, colon);
    if (h.empty()) return false;
    if (colon != std::string::npos) {
        int64_t p = 0;
        if (!ParseNumber(text.substr(colon + 1), 0, 65535, p)) return false;
        port = static_cast<uint16_t>(p);
    }
    host = h;
    return true;
}

std::string ParseServerCommandLine(const std::vector<std::string>& args, ServerCommand& command) {
    command = ServerCommand();
    size_t i = 0;
    if (!args.empty() && (args[0] == "ban" || args[0] == "unban")) {
        command.kind = args[0] == "ban" ? ServerCommandKind::Ban : ServerCommandKind::Unban;
        i = 1;
    }
    bool haveData = false, haveReason = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            command.kind = ServerCommandKind::Help;
            return "";
        } else if (a == "--data") {
            if (!value(command.config.dataFolder)) return "--data needs a folder";
            haveData = true;
        } else if (a == "--database") {
            if (!value(command.config.databaseUri) || !IsPostgresUri(command.config.databaseUri))
                return "--database needs a postgresql:// URI, for example postgresql://vantor@db.example.org/vantor";
            haveData = true;
        } else if (command.kind == ServerCommandKind::Serve) {
            if (a == "--listen") {
                if (!value(v) || !ParseListenAddress(v, command.config.listenHost, command.config.port))
                    return "--listen needs HOST:PORT, for example 127.0.0.1:27777";
            } else if (a == "--release") {
                if (!value(command.config.releaseFolder)) return "--release needs a folder";
            } else if (a == "--documents") {
                if (!value(command.config.documentsFolder)) return "--documents needs a folder";
            } else if (a == "--server-key") {
                if (!value(command.config.serverKeyFile)) return "--server-key needs a file";
            } else if (a == "--max-clients") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 4095, n)) return "--max-clients needs a number from 1 to 4095";
                command.config.maxClients = static_cast<size_t>(n);
            } else if (a == "--workers") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 64, n)) return "--workers needs a number from 1 to 64";
                command.config.workers = static_cast<int>(n);
            } else if (a == "--failed-logins-per-account" || a == "--failed-logins-per-address" ||
                       a == "--mails-per-hour") {
                int64_t n = 0;
                if (!value(v) || !ParseNumber(v, 1, 100000, n)) return a + " needs a number from 1 to 100000";
                if (a == "--failed-logins-per-account")
                    command.config.limits.failedLogInsPerAccountAndAddress = static_cast<int>(n);
                else if (a == "--failed-logins-per-address")
                    command.config.limits.failedLogInsPerAddress = static_cast<int>(n);
                else
                    command.config.limits.mailsPerAccountPerHour = static_cast<int>(n);
            } else if (a == "--mail-command") {
                if (!value(v)) return "--mail-command needs a program";
                command.config.mailCommand = SplitCommandLine(v);
                if (command.config.mailCommand.empty()) return "--mail-command needs a program";
            } else if (a == "--password-hash-cost") {
                if (!value(v)) return "--password-hash-cost needs interactive or moderate";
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
            if (a == "--reason" && command.kind == ServerCommandKind::Ban) {
                if (!value(command.reason)) return "--reason needs a text";
                haveReason = true;
            } else if (a == "--by" && command.kind == ServerCommandKind::Ban) {
                if (!value(command.bannedBy)) return "--by needs a handle";
            } else if (a == "--until" && command.kind == ServerCommandKind::Ban) {
                if (!value(v) || !ParseNumber(v, 0, 253402300799LL, command.until))
                    return "--until needs seconds since 1970 (0 = permanent)";
            } else if (!a.empty() && a[0] == '-') {
                return "Unknown option " + a;
            } else if (command.user.empty()) {
                command.user = a;
            } else {
                return "Only one user name, please (got " + command.user + " and " + a + ")";
            }
        }
    }
    if (command.kind != ServerCommandKind::Serve) {
        if (!haveData)
            return "The " + std::string(command.kind == ServerCommandKind::Ban ? "ban" : "unban") +
                   " command needs --data DIR or --database URI";
        if (command.user.empty()) return "Name the user";
        if (command.kind == ServerCommandKind::Ban && !haveReason) return "The ban command needs --reason TEXT";
    }
    return "";
}
