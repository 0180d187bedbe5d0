// A static HTTP server for the tests and benches: Debian's nginx started as a child process with
// a configuration, prefix and logs of its own, serving one folder on a free loopback port, or
// through a wrapper command elsewhere (in a network namespace of its own).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback_tcp.h"

inline constexpr const char* NginxProgram = "/usr/sbin/nginx";

inline bool AcceptsConnections(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// Whether the process `pid` holds a socket listening on TCP port `port` of this network
// namespace (read from /proc: its listening sockets' inodes against the process's files).
inline bool ListensOnLoopback(pid_t pid, uint16_t port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // The heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
            size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
        }
    }
    if (inodes.empty()) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        for (const std::string& inode : inodes)
            if (target == inode) return true;
    }
    return false;
}

// A certificate authority made for one test and a certificate it signed for 127.0.0.1, with
// openssl: folder/ca.pem, folder/server.pem and folder/server.key. Empty, or why not.
inline std::string MakeTestCertificates(const std::string& folder) {
    if (std::system("command -v openssl >/dev/null") != 0) return "openssl is not installed";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/server.ext") << "subjectAltName=IP:127.0.0.1\n";
    std::string f = "'" + folder + "'";
    std::string commands =
        "cd " + f +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj '/CN=Vantor test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
        " -out server.csr -subj /CN=127.0.0.1"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile server.ext";
    commands += " >openssl.log 2>&1";
    if (std::system(commands.c_str()) != 0) return "openssl could not make the test certificates (see " + folder + ")";
    return "";
}

struct NginxServer {
    pid_t pid = -1;
    uint16_t port = 0;
    std::string prefix;
    bool tls = false;

    // Set before start to serve elsewhere than on a free loopback port: a command that runs
    // nginx (e.g. ip netns exec NS, for a network namespace), the address and port it listens
    // on there, and how to tell it answers (by default a connection to the loopback port).
    std::vector<std::string> wrapper;
    std::string host = "127.0.0.1";
    std::function<bool()> answers;
    bool accessLog = true;  // Each request logged to prefix/logs/access.log
    // Lines of configuration of the test's own, in the http block (before the server) and in
    // the server block (e.g. a map of the Range header and a limit_rate of it).
    std::string httpLines, serverLines;

    // Serves root (a folder) at http://host:port/ with prefix (an empty folder) holding its
    // configuration and logs; with a certificate and its key (PEM files), at https://host:port/.
    // Empty, or why it did not start.
    std::string start(const std::string& root, const std::string& prefixFolder, const std::string& certificate = "",
                      const std::string& key = "") {
        if (access(NginxProgram, X_OK) != 0) return std::string(NginxProgram) + " is not installed";
        prefix = prefixFolder;
        std::filesystem::create_directories(prefix + "/logs");
        tls = !certificate.empty();
        // nginx cannot be asked for any port and say which: a port free a moment ago is chosen,
        // and another program may take it first. Then nginx fails to bind while that program
        // answers in its place, so what answers is checked to be nginx, and on a taken port
        // nginx starts again on another.
        const bool choosePort = port == 0;
        std::string why;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (choosePort) port = RefusingPort().port();
            why = startOn(root, certificate, key);
            if (why != PortTaken || !choosePort) return why;
        }
        return why;
    }
    static constexpr const char* PortTaken = "the port was taken";

    std::string startOn(const std::string& root, const std::string& certificate, const std::string& key) {
        std::string listen = "    listen " + host + ":" + std::to_string(port) + (tls ? " ssl;\n" : ";\n");
        if (tls) listen += "    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key + ";\n";
        std::ofstream conf(prefix + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << prefix << "/nginx.pid;\n"
             << "error_log " << prefix << "/logs/error.log;\nevents { worker_connections 1024; }\n"
             << "http {\n  access_log " << (accessLog ? prefix + "/logs/access.log" : std::string("off")) << ";\n"
             << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
             << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/scgi;\n  default_type application/octet-stream;\n"
             << httpLines << "  server {\n"
             << listen << "    root " << root << ";\n"
             << serverLines << "  }\n}\n";
        conf.close();
        std::vector<std::string> args = wrapper;
        for (std::string a : {std::string(NginxProgram), std::string("-p"), prefix, std::string("-c"),
                              prefix + "/nginx.conf", std::string("-e"), prefix + "/logs/error.log"})
            args.push_back(a);
        pid = StartChild(args);
        if (pid < 0) return "fork failed";
        for (auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < giveUpAt; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (ChildEnded(pid)) return "nginx ended at once (see " + prefix + "/logs/error.log)";
            if (answers) {
                if (answers()) return "";
                continue;
            }
            if (!AcceptsConnections(port)) continue;
            if (ListensOnLoopback(pid, port)) return "";
            // Another program's port: nginx only retries its bind, so it goes.
            StopChild(pid);
            return PortTaken;
        }
        return "nginx did not answer on " + host + ":" + std::to_string(port) + " (see " + prefix + "/logs/error.log)";
    }

    std::string url() const { return (tls ? "https://" : "http://") + host + ":" + std::to_string(port); }

    void stop() { StopChild(pid); }
    ~NginxServer() { stop(); }
};
