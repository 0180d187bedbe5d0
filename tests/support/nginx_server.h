// A static HTTP server for the tests: Debian's nginx started as a child process with a
// configuration, prefix and logs of its own, serving one folder on a free loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

inline constexpr const char* NginxProgram = "/usr/sbin/nginx";

// A loopback TCP port nothing listens on right now (the system's choice).
inline uint16_t FreeTcpPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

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

    // Serves root (a folder) at http://127.0.0.1:port/ with prefix (an empty folder) holding its
    // configuration and logs; with a certificate and its key (PEM files), at https://127.0.0.1:port/.
    // Empty, or why it did not start.
    std::string start(const std::string& root, const std::string& prefixFolder, const std::string& certificate = "",
                      const std::string& key = "") {
        if (access(NginxProgram, X_OK) != 0) return std::string(NginxProgram) + " is not installed";
        prefix = prefixFolder;
        std::filesystem::create_directories(prefix + "/logs");
        port = FreeTcpPort();
        tls = !certificate.empty();
        std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl;\n" : ";\n");
        if (tls) listen += "    ssl_certificate " + certificate + ";\n    ssl_certificate_key " + key + ";\n";
        std::ofstream conf(prefix + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << prefix << "/nginx.pid;\n"
             << "error_log " << prefix << "/logs/error.log;\nevents { worker_connections 256; }\n"
             << "http {\n  access_log " << prefix << "/logs/access.log;\n"
             << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
             << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
             << "  scgi_temp_path " << prefix << "/scgi;\n  default_type application/octet-stream;\n"
             << "  server {\n"
             << listen << "    root " << root << ";\n  }\n}\n";
        conf.close();
        pid = fork();
        if (pid == 0) {
            execl(NginxProgram, "nginx", "-p", prefix.c_str(), "-c", (prefix + "/nginx.conf").c_str(), "-e",
                  (prefix + "/logs/error.log").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (AcceptsConnections(port)) return "";
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return "nginx ended at once (see " + prefix + "/logs/error.log)";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "nginx did not listen on port " + std::to_string(port);
    }
    std::string url() const { return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port); }

    ~NginxServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};
