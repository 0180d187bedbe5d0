// The server's metrics on prometheus-cpp: every series is made at the start (or, for the network
// threads, before they run) and kept by reference, so counting is an atomic add and never looks
// a label up. The HTTP side is prometheus-cpp's exposer, on threads of its own.
#include "server/server_metrics.h"

#include "server/account_service.h"
#include "server/network_shards.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <vector>

namespace {

using prometheus::Counter;
using prometheus::Gauge;

// Counts what the server does and offers the totals as Prometheus text, over HTTP or as a string.
// Impl registers the metrics in one registry and keeps pointers or references to their series; the
// event methods turn an enum value into an array index and change the series found there. The name
// tables therefore have to follow the order of their enums, which the assertions check only at the
// last value. setNetworkThreads must run before the network threads report, since it grows a
// vector that they read without a lock.
constexpr std::array<const char*, 3> StageNames = {"handshaking", "updating", "secured"};
// Stages index this table from 0, so Secured must be 2. Only the last position is checked; the
// order of the names before it has to be kept by hand.
static_assert(static_cast<size_t>(PeerStage::Secured) + 1 == StageNames.size());

// The kinds in the order of their kind byte; anything else is "unknown".
constexpr std::array<const char*, AccountRequestKindCount + 1> KindNames = {
    "password_login",  "sign_up",          "token_login", "verify_code",
    "send_reset_code", "set_new_password", "guest",       "unknown"};
constexpr std::array<const char*, 6> ResultNames = {"ok",     "refused",    "limited", "awaiting_verification",
                                                    "banned", "unavailable"};
// Results have no None value to skip, hence the + 1: Unavailable is 5 and the table holds 6 names.
static_assert(static_cast<size_t>(AccountResult::Unavailable) + 1 == ResultNames.size());
// AccountLimit's values after None.
constexpr std::array<const char*, 6> LimitNames = {"failed_logins_per_address", "failed_logins_per_account_and_address",
                                                   "account_slowdown",          "mails_per_account",
                                                   "sign_ups_per_address",      "guests_per_address"};
// No + 1 here, because None takes the value 0 and has no name: GuestsPerAddress is 6 and its name
// sits at index 5.
static_assert(static_cast<size_t>(AccountLimit::GuestsPerAddress) == LimitNames.size());
// MailResult's values after None.
constexpr std::array<const char*, 3> MailNames = {"sent", "limit_reached", "failed"};
// Shifted by one in the same way: Failed is 3 and its name sits at index 2.
static_assert(static_cast<size_t>(MailResult::Failed) == MailNames.size());

}  // namespace

// Member order matters: registry comes first because the initializers after it register their
// metrics in it, in order of declaration. The registry owns the families and their series, so the
// references and pointers here hold as long as it lives.
struct ServerMetrics::Impl {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    // Null until serve succeeds; the counting methods work without it.
    std::unique_ptr<prometheus::Exposer> exposer;

    prometheus::Family<Gauge>& connectionsFamily = prometheus::BuildGauge()
                                                       .Name("vantor_connections")
                                                       .Help(
                                                           "Connections now, by stage: handshaking (neither kind "
                                                           "yet), updating (a download) or secured (an account link)")
                                                       .Register(*registry);
    // Holds one pointer per PeerStage, null until the constructor body fills it in.
    std::array<Gauge*, StageNames.size()> connections{};
    Counter& opened = prometheus::BuildCounter()
                          .Name("vantor_connections_opened_total")
                          .Help("Connections that came up")
                          .Register(*registry)
                          .Add({});
    prometheus::Family<Counter>& refusedFamily = prometheus::BuildCounter()
                                                     .Name("vantor_connections_refused_total")
                                                     .Help("Connections turned away as they came up, by reason")
                                                     .Register(*registry);
    Counter& refusedAddress = refusedFamily.Add({{"reason", "address_limit"}});
    Counter& refusedFull = refusedFamily.Add({{"reason", "server_full"}});
    prometheus::Family<Counter>& securedFamily = prometheus::BuildCounter()
                                                     .Name("vantor_secure_handshakes_total")
                                                     .Help("Key exchanges of account links, by result")
                                                     .Register(*registry);
    // Raised by stageChanged when a connection reaches Secured; the failed series beside it is
    // raised by keyExchangeFailed.
    Counter& secured = securedFamily.Add({{"result", "secured"}});
    Counter& keyFailed = securedFamily.Add({{"result", "failed"}});

    Counter& lists = prometheus::BuildCounter()
                         .Name("vantor_update_lists_sent_total")
                         .Help("Signed file lists sent to launchers")
                         .Register(*registry)
                         .Add({});
    // Shared by chunkSent and objectPieceSent, so it is the total of both ways of sending a
    // release.
    Counter& bytes = prometheus::BuildCounter()
                         .Name("vantor_update_bytes_sent_total")
                         .Help("Release bytes sent: pieces of whole files and of chunk objects")
                         .Register(*registry)
                         .Add({});
    Counter& files = prometheus::BuildCounter()
                         .Name("vantor_update_files_sent_total")
                         .Help("Release files sent whole, to their last byte")
                         .Register(*registry)
                         .Add({});
    Counter& objects = prometheus::BuildCounter()
                           .Name("vantor_update_objects_sent_total")
                           .Help("Chunk objects sent to their last byte")
                           .Register(*registry)
                           .Add({});
    // Goes up and down, so each downloadStarted needs one downloadEnded or the number drifts.
    Gauge& downloads = prometheus::BuildGauge()
                           .Name("vantor_update_downloads_active")
                           .Help("Connections that asked for file chunks and are still up")
                           .Register(*registry)
                           .Add({});

    prometheus::Family<Counter>& requestsFamily = prometheus::BuildCounter()
                                                      .Name("vantor_account_requests_total")
                                                      .Help("Account requests answered, by kind and result")
                                                      .Register(*registry);
    // Indexed by kind first and result second. The last kind row collects kind bytes beyond the
    // known ones.
    std::array<std::array<Counter*, ResultNames.size()>, KindNames.size()> requests{};
    prometheus::Family<Counter>& droppedFamily =
        prometheus::BuildCounter()
            .Name("vantor_account_requests_dropped_total")
            .Help(
                "Account requests dropped unanswered, by reason: sealed for another connection, the "
                "peer's queue full, or the workers' queue full")
            .Register(*registry);
    // The order must follow RequestDrop's values, because accountRequestDropped uses the value as
    // the index. No assertion guards this.
    std::array<Counter*, 3> dropped = {&droppedFamily.Add({{"reason", "replayed"}}),
                                       &droppedFamily.Add({{"reason", "peer_queue_full"}}),
                                       &droppedFamily.Add({{"reason", "workers_full"}})};
    prometheus::Family<Counter>& failedFamily =
        prometheus::BuildCounter()
            .Name("vantor_failed_logins_total")
            .Help(
                "Log-ins refused, by reason: a wrong password or name, a saved log-in that no longer holds, "
                "or the limit that answered")
            .Register(*registry);
    Counter& wrongPassword = failedFamily.Add({{"reason", "wrong_password"}});
    Counter& expiredToken = failedFamily.Add({{"reason", "expired_token"}});
    // These reuse the first three names of LimitNames as reasons, so the same refusal carries the
    // same text in this metric and in the one for limits.
    std::array<Counter*, 3> failedByLimit{};  // The three log-in limits, in LimitNames' order
    prometheus::Family<Counter>& limitsFamily = prometheus::BuildCounter()
                                                    .Name("vantor_limit_refusals_total")
                                                    .Help("Account requests refused by an abuse limit, by limit")
                                                    .Register(*registry);
    std::array<Counter*, LimitNames.size()> limits{};
    prometheus::Family<Counter>& mailsFamily =
        prometheus::BuildCounter().Name("vantor_mails_total").Help("Code mails, by result").Register(*registry);
    std::array<Counter*, MailNames.size()> mails{};

    prometheus::Family<Counter>& busyFamily = prometheus::BuildCounter()
                                                  .Name("vantor_network_thread_busy_seconds_total")
                                                  .Help("Time each network thread spent serving its shards")
                                                  .Register(*registry);
    // Index 0 is the thread labelled "1". Empty until setNetworkThreads is called.
    std::vector<Counter*> busy;
    Counter& moves = prometheus::BuildCounter()
                         .Name("vantor_shard_moves_total")
                         .Help("Shards handed from one network thread to another")
                         .Register(*registry)
                         .Add({});

    Gauge& sequence = prometheus::BuildGauge()
                          .Name("vantor_release_sequence")
                          .Help("The signed sequence of the release served (0: none)")
                          .Register(*registry)
                          .Add({});
    Gauge& releaseFiles = prometheus::BuildGauge()
                              .Name("vantor_release_files")
                              .Help("Files in the release served")
                              .Register(*registry)
                              .Add({});

    // Creates every labelled series at once, so a scrape shows zeros for things that have not
    // happened yet and the counting methods never meet a null pointer.
    Impl() {
        for (size_t i = 0; i < StageNames.size(); ++i)
            connections[i] = &connectionsFamily.Add({{"stage", StageNames[i]}});
        for (size_t k = 0; k < KindNames.size(); ++k)
            for (size_t r = 0; r < ResultNames.size(); ++r)
                requests[k][r] = &requestsFamily.Add({{"kind", KindNames[k]}, {"result", ResultNames[r]}});
        for (size_t i = 0; i < LimitNames.size(); ++i) limits[i] = &limitsFamily.Add({{"limit", LimitNames[i]}});
        // Stops after three names: the limits after them concern mails, sign-ups and guests, not
        // log-ins.
        for (size_t i = 0; i < failedByLimit.size(); ++i)
            failedByLimit[i] = &failedFamily.Add({{"reason", LimitNames[i]}});
        for (size_t i = 0; i < MailNames.size(); ++i) mails[i] = &mailsFamily.Add({{"result", MailNames[i]}});
    }

    // Does no range check; it relies on the values of PeerStage matching StageNames.
    Gauge& stage(PeerStage s) { return *connections[static_cast<size_t>(s)]; }
};

ServerMetrics::ServerMetrics() : impl(std::make_unique<Impl>()) {}
// Defined here and not in the class because destroying the unique_ptr needs the complete Impl,
// which exists only in this source file.
ServerMetrics::~ServerMetrics() = default;

std::string ServerMetrics::serve(const std::string& host, uint16_t port) {
    // The HTTP server's own syntax: an IPv6 address goes in brackets.
    const std::string bind =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    try {
        // The constructor opens the port and throws when it can't, which is turned into a sentence
        // below. The 2 is the number of HTTP threads.
        impl->exposer = std::make_unique<prometheus::Exposer>(bind, 2);
    } catch (const std::exception&) {
        return "Couldn't serve the metrics on " + host + ":" + std::to_string(port) +
               " (is the port in use, or the address not this machine's?)";
    }
    // The exposer keeps only a weak reference to what it collects, so the registry must stay owned
    // by Impl.
    impl->exposer->RegisterCollectable(impl->registry);
    return "";
}

// Asks the exposer which port it really listens on, so a serve with port 0 can be followed by a
// call that learns the port the system chose. Gives 0 when nothing is served.
uint16_t ServerMetrics::port() const {
    if (!impl->exposer) return 0;
    std::vector<int> ports = impl->exposer->GetListeningPorts();
    return ports.empty() ? 0 : static_cast<uint16_t>(ports.front());
}

// Serializes the same registry that the exposer collects from, and works whether or not serve was
// called.
std::string ServerMetrics::text() const {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, impl->registry->Collect());
    return out.str();
}

// Only ever adds series: going from 2 to 4 creates "3" and "4", and a smaller count changes
// nothing. The label is taken from the vector's size before the push, plus one.
void ServerMetrics::setNetworkThreads(size_t count) {
    while (impl->busy.size() < count)
        impl->busy.push_back(&impl->busyFamily.Add({{"thread", std::to_string(impl->busy.size() + 1)}}));
}

// A connection enters the gauges as Handshaking. It has to leave them through connectionClosed,
// with the stage it is in by then.
void ServerMetrics::connectionOpened() {
    impl->opened.Increment();
    impl->stage(PeerStage::Handshaking).Increment();
}

// Touches no stage gauge. A reason other than AddressLimit is counted as a full server.
void ServerMetrics::connectionRefused(ConnectionRefusal why) {
    (why == ConnectionRefusal::AddressLimit ? impl->refusedAddress : impl->refusedFull).Increment();
}

// Moves one connection between two gauges, so their sum stays the same once both steps are done.
// The early return keeps a repeated report of Secured from counting a second handshake.
void ServerMetrics::stageChanged(PeerStage from, PeerStage to) {
    if (from == to) return;
    if (to == PeerStage::Secured) impl->secured.Increment();
    impl->stage(from).Decrement();
    impl->stage(to).Increment();
}

// The caller must pass the stage last reported for the connection; another one would leave one
// gauge too high and another too low.
void ServerMetrics::connectionClosed(PeerStage stage) { impl->stage(stage).Decrement(); }
void ServerMetrics::keyExchangeFailed() { impl->keyFailed.Increment(); }
void ServerMetrics::updateListSent() { impl->lists.Increment(); }

// Bytes are counted for each piece, the file only with its last one, so a download broken off adds
// bytes but no file.
void ServerMetrics::chunkSent(size_t bytes, bool lastOfFile) {
    impl->bytes.Increment(static_cast<double>(bytes));
    if (lastOfFile) impl->files.Increment();
}

// Feeds the same byte counter as chunkSent but its own count of finished objects, so chunk objects
// never appear as whole files.
void ServerMetrics::objectPieceSent(size_t bytes, bool lastOfObject) {
    impl->bytes.Increment(static_cast<double>(bytes));
    if (lastOfObject) impl->objects.Increment();
}

void ServerMetrics::downloadStarted() { impl->downloads.Increment(); }
void ServerMetrics::downloadEnded() { impl->downloads.Decrement(); }

void ServerMetrics::accountRequestHandled(uint8_t kind, const AccountOutcome& outcome) {
    // The kind is a raw byte, so a value past the table is cut down to the last index and counted
    // as "unknown" instead of reading beyond the array.
    const size_t k = std::min<size_t>(kind, KindNames.size() - 1);
    impl->requests[k][static_cast<size_t>(outcome.result)]->Increment();
    if (outcome.limit != AccountLimit::None) {
        // Steps over None. A limit of 2 gives index 1, below 3, so it counts as a limit refusal
        // and as a failed log-in; a limit of 5 gives index 4 and counts only as a limit refusal.
        const size_t limit = static_cast<size_t>(outcome.limit) - 1;
        impl->limits[limit]->Increment();
        if (limit < impl->failedByLimit.size()) impl->failedByLimit[limit]->Increment();
    }
    // Set apart from the limit above: this is for a log-in whose secret did not hold. Only the
    // token kind counts as an expired token; other kinds count as a wrong password.
    if (outcome.failedLogIn)
        (kind == static_cast<uint8_t>(AccountRequestKind::TokenLogIn) ? impl->expiredToken : impl->wrongPassword)
            .Increment();
    // None has to be skipped first, since its value of 0 minus one would index far outside the
    // table.
    if (outcome.mail != MailResult::None) impl->mails[static_cast<size_t>(outcome.mail) - 1]->Increment();
}

void ServerMetrics::accountRequestDropped(RequestDrop why) { impl->dropped[static_cast<size_t>(why)]->Increment(); }

// Here thread counts from 0, unlike its label. An index without a series is ignored, and so is a
// time of zero or less, because a counter may only rise.
void ServerMetrics::networkThreadBusy(size_t thread, double seconds) {
    if (thread < impl->busy.size() && seconds > 0) impl->busy[thread]->Increment(seconds);
}

void ServerMetrics::shardMoved() { impl->moves.Increment(); }

// Sets both gauges outright, so a reload replaces the earlier release's numbers. Gauges hold
// doubles, which keep a sequence exact up to 2^53.
void ServerMetrics::releaseLoaded(uint64_t sequence, size_t files) {
    impl->sequence.Set(static_cast<double>(sequence));
    impl->releaseFiles.Set(static_cast<double>(files));
}
