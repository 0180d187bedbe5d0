// HttpTransfers over one libcurl multi handle: its connections are kept and reused, several
// transfers run at once, and each answer is kept in memory up to its bound.
#include "platform/http_transfers.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

namespace {

struct Transfer {
    uint64_t id = 0;
    CURL* easy = nullptr;
    size_t maxBytes = 0;
    bool tooLarge = false;
    std::vector<uint8_t> body;
    char error[CURL_ERROR_SIZE] = {};
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // Ends the transfer
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

void StartCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpTransfers::State {
    CURLM* multi = nullptr;
    uint64_t nextId = 1;
    std::map<uint64_t, std::unique_ptr<Transfer>> transfers;
    uint64_t received = 0;

    void end(Transfer& t) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
    }
};

HttpTransfers::HttpTransfers() : state(std::make_unique<State>()) {
    StartCurl();
    state->multi = curl_multi_init();
}

HttpTransfers::~HttpTransfers() {
    for (auto& [id, t] : state->transfers) state->end(*t);
    if (state->multi) curl_multi_cleanup(state->multi);
}

uint64_t HttpTransfers::get(const std::string& url, size_t maxBytes) {
    if (!state->multi) return 0;
    curl_multi_setopt(state->multi, CURLMOPT_MAX_HOST_CONNECTIONS, connectionsPerHost);
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return 0;
    t->id = state->nextId++;
    t->maxBytes = maxBytes;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(state->multi, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        return 0;
    }
    uint64_t id = t->id;
    state->transfers[id] = std::move(t);
    return id;
}

void HttpTransfers::cancel(uint64_t id) {
    auto it = state->transfers.find(id);
    if (it == state->transfers.end()) return;
    state->end(*it->second);
    state->transfers.erase(it);
}

bool HttpTransfers::poll(std::vector<HttpResult>& done, uint32_t waitMilliseconds) {
    if (state->transfers.empty()) return false;
    int running = 0;
    curl_multi_perform(state->multi, &running);
    if (waitMilliseconds > 0) {
        curl_multi_poll(state->multi, nullptr, 0, static_cast<int>(waitMilliseconds), nullptr);
        curl_multi_perform(state->multi, &running);
    }
    bool ended = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(state->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        if (!t) continue;
        HttpResult result;
        result.id = t->id;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        state->received += t->body.size();
        if (t->tooLarge) {
            result.problem = "an answer larger than it may be";
        } else if (msg->data.result != CURLE_OK) {
            result.problem = t->error[0] ? t->error : curl_easy_strerror(msg->data.result);
        } else if (status != 200) {
            result.problem = "HTTP " + std::to_string(status);
        } else {
            result.ok = true;
            result.body = std::move(t->body);
        }
        uint64_t id = t->id;
        state->end(*t);
        state->transfers.erase(id);
        done.push_back(std::move(result));
        ended = true;
    }
    return ended;
}

size_t HttpTransfers::active() const { return state->transfers.size(); }

uint64_t HttpTransfers::bytesReceived() const { return state->received; }
