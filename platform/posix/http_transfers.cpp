// HttpTransfers over one libcurl multi handle: its connections are kept and reused, several
// transfers run at once, and each answer is kept in memory up to its bound.
#include "platform/http_transfers.h"

#include "platform/http_answers.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

struct Transfer {
    uint64_t id = 0;
    CURL* easy = nullptr;
    size_t maxBytes = 0;
    bool tooLarge = false;
    // A ranged GET: the range asked, and once the answer's head is in, what is wrong with it.
    bool ranged = false;
    uint64_t offset = 0;
    bool headChecked = false;
    std::string wrongAnswer;
    std::vector<uint8_t> body;
    size_t taken = 0;       // Body bytes moved out by takeBodySoFar
    bool streamed = false;  // ... which was called for it: untakenBytes bounds what it holds
    size_t untakenBytes = 0;
    bool paused = false;  // Reading nothing until bytes are taken
    char error[CURL_ERROR_SIZE] = {};
};

// Why a ranged GET's answer is not the range asked, from its status and headers; empty when it is.
std::string RangeProblem(const Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_header* header = nullptr;
    bool hasRange = curl_easy_header(t.easy, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header;
    return RangeAnswerProblem(status, hasRange ? header->value : nullptr, t.offset, t.maxBytes);
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->ranged && !t->headChecked) {
        t->headChecked = true;
        t->wrongAnswer = RangeProblem(*t);
        if (!t->wrongAnswer.empty()) return 0;  // Ends the transfer before the body is read
    }
    if (t->streamed && t->body.size() >= t->untakenBytes) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them over again on resuming
    }
    if (t->taken + t->body.size() + n > t->maxBytes) {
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

    // A transfer of url added to the multi handle: a whole body of at most maxBytes, or (ranged)
    // the maxBytes bytes from offset.
    uint64_t begin(const HttpTransfers& settings, const std::string& url, size_t maxBytes, bool ranged,
                   uint64_t offset);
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
    return state->begin(*this, url, maxBytes, false, 0);
}

uint64_t HttpTransfers::getRange(const std::string& url, uint64_t offset, size_t length) {
    if (length == 0 || offset + length < offset) return 0;
    return state->begin(*this, url, length, true, offset);
}

uint64_t HttpTransfers::State::begin(const HttpTransfers& settings, const std::string& url, size_t maxBytes,
                                     bool ranged, uint64_t offset) {
    if (!multi) return 0;
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, settings.connectionsPerHost);
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return 0;
    t->id = nextId++;
    t->maxBytes = maxBytes;
    t->ranged = ranged;
    t->offset = offset;
    t->untakenBytes = std::max<size_t>(settings.untakenBytes, 1);
    CURL* e = t->easy;
    if (ranged) {
        std::string range = std::to_string(offset) + "-" + std::to_string(offset + maxBytes - 1);
        curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // libcurl keeps its own copy
    }
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
    // A whole body larger than its bound fails before it is read (a range is bounded by its
    // length as it comes in: a 200 ignoring the range is refused at its head, not for its size).
    if (!ranged) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        return 0;
    }
    uint64_t id = t->id;
    transfers[id] = std::move(t);
    return id;
}

size_t HttpTransfers::takeBodySoFar(uint64_t id, std::vector<uint8_t>& out) {
    auto it = state->transfers.find(id);
    if (it == state->transfers.end()) return 0;
    Transfer& t = *it->second;
    size_t n = t.body.size();
    out.insert(out.end(), t.body.begin(), t.body.end());
    t.body.clear();
    t.taken += n;
    state->received += n;
    t.streamed = true;
    if (t.paused) {
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);  // May hand over what it kept at once
    }
    return n;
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
        if (t->ranged && !t->headChecked && msg->data.result == CURLE_OK) t->wrongAnswer = RangeProblem(*t);
        // A whole body's answer other than 200 is named by its status, even when its body (an
        // error page) is larger than the bound.
        bool tooLarge = t->tooLarge || msg->data.result == CURLE_FILESIZE_EXCEEDED;
        bool answered = msg->data.result == CURLE_OK || tooLarge;
        if (!t->wrongAnswer.empty()) {
            result.problem = t->wrongAnswer;
        } else if (!t->ranged && answered && status != 200) {
            result.problem = "HTTP " + std::to_string(status);
        } else if (tooLarge) {
            result.problem = t->ranged ? RangeTooLongProblem(t->maxBytes) : AnswerTooLargeProblem;
        } else if (msg->data.result != CURLE_OK) {
            result.problem = t->error[0] ? t->error : curl_easy_strerror(msg->data.result);
        } else if (t->ranged && t->taken + t->body.size() != t->maxBytes) {
            result.problem = RangeShortProblem(t->taken + t->body.size(), t->maxBytes);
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
