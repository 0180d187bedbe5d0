// The nginx that tests/with-nginx started beside this test program (on the Linux side, so that
// a Windows program under Wine reaches it over loopback too): where it serves, its folder, its
// log and the test authority's certificates, from the environment the wrapper set.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/temp_folder.h"

struct TestNginx {
    static std::string env(const char* name) {
        const char* value = std::getenv(name);
        return value ? value : "";
    }
    // A Linux path named by the wrapper, as this program reaches it (Wine's drive Z: on Windows).
    static std::string localPath(const std::string& linuxPath) {
#ifdef _WIN32
        return linuxPath.empty() ? "" : "Z:" + linuxPath;
#else
        return linuxPath;
#endif
    }

    std::string http = env("VANTOR_TEST_HTTP_URL");                   // http://127.0.0.1:PORT
    std::string https = env("VANTOR_TEST_HTTPS_URL");                 // Its certificate made out to 127.0.0.1 by ca
    std::string wrongName = env("VANTOR_TEST_HTTPS_WRONG_NAME_URL");  // One of ca's for another name
    std::string root = localPath(env("VANTOR_TEST_HTTP_ROOT"));       // The folder all three serve
    std::string log = localPath(env("VANTOR_TEST_HTTP_LOG"));
    std::string ca = localPath(env("VANTOR_TEST_CA"));
    std::string otherCa = localPath(env("VANTOR_TEST_OTHER_CA"));  // An authority that signed nothing
    std::string proxy = env("VANTOR_TEST_HTTP_PROXY");             // Passes each request on to http
    std::string proxyLog = localPath(env("VANTOR_TEST_HTTP_PROXY_LOG"));

    // Empty when nginx is there, else why not (for GTEST_SKIP).
    std::string missing() const {
        if (!env("VANTOR_TEST_HTTP_SKIP").empty()) return env("VANTOR_TEST_HTTP_SKIP");
        if (http.empty()) return "nginx was not started (run the test through tests/with-nginx)";
        return "";
    }
    // Serves bytes at /name.
    void serve(const std::string& name, const std::string& bytes) const {
        WriteBytes(Utf8Path(root + "/" + name), bytes);
    }
    // nginx writes a request's line once it has answered it, which may be after the client has
    // the answer: tests look for names never asked, at their end, rather than counting lines.
    std::string logText() const { return ReadBytes(Utf8Path(log)); }
};

#define NEED_TEST_NGINX(name) \
    TestNginx name;           \
    if (!name.missing().empty()) GTEST_SKIP() << name.missing()
