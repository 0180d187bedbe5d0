// A source that runs another on a thread of its own: that thread sends the requests, takes the
// datagrams, acknowledges them and decodes the messages, so the transport keeps pace with the
// network while the download's thread writes and puts files together. Requests are queued and
// passed on in order; events come back in order through a queue bounded in bytes (when it is
// full the thread stops taking from the network until the download catches up, and the sender
// waits as it would for any slow reader).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/update_source.h"

class SourceThread final : public UpdateSource {
public:
    // Bytes of chunks and objects that came and were not taken yet, at most (about a millisecond
    // of a fast download: enough for the two threads to take turns; when the download falls
    // behind, more would only wait here in memory while the sender waits as well).
    static constexpr uint64_t MaxQueuedBytes = 1u << 18;

    // Takes inner over and starts the thread; inner is used only there from now on (and under
    // the thread's lock for the calls that answer at once), and destroyed with this.
    // onEvents, when given, is called on the thread whenever events were queued, with none of
    // this object's locks held; it must not wait for the download's thread.
    explicit SourceThread(std::unique_ptr<UpdateSource> inner, std::function<void()> onEvents = {});
    ~SourceThread() override;  // Ends the thread, then closes inner
    SourceThread(const SourceThread&) = delete;
    SourceThread& operator=(const SourceThread&) = delete;

    void askForList() override;
    void askForChunk(const std::string& name, uint32_t offset) override;
    void askForObject(const ChunkDigest& digest, uint32_t offset) override;
    void willFetch(const std::string& name) override;
    void chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) override;
    void useMirrors(const std::vector<std::string>& baseUrls) override;
    bool fileFailedChecks(const std::string& name) override;
    bool servesObjects() const override;
    uint64_t bytesTaken() const override;
    void flush() override;
    bool poll(SourceEvent& event, uint32_t waitMilliseconds) override;
    bool announcesEvents() const override { return static_cast<bool>(onEvents); }

private:
    struct Request {
        enum class Kind { List, Chunk, Object, WillFetch, ChunksAt, Mirrors, Flush } kind = Kind::Flush;
        std::string name;
        uint32_t offset = 0;
        ChunkDigest digest{};
        std::vector<ChunkEntry> chunks;
        std::vector<std::string> urls;
    };
    void queue(Request request);
    void run();
    static uint64_t bytesOf(const SourceEvent& event);

    std::unique_ptr<UpdateSource> inner;
    std::function<void()> onEvents;
    mutable std::mutex innerLock;  // Held while inner is used
    // Callers waiting for innerLock (fileFailedChecks). The thread holds it nearly all the time,
    // waiting on the network, and would take it again at once each time it lets go: it lets a
    // waiting caller have it first.
    std::atomic<int> innerWanted{0};

    std::mutex lock;                  // Guards what follows
    std::condition_variable wake;     // The thread: requests came, room came, or the end
    std::condition_variable arrived;  // The download's thread: events came
    std::deque<Request> requests;     // Not yet passed on
    std::deque<SourceEvent> events;   // Not yet taken
    uint64_t queuedBytes = 0;         // Chunk and object bytes in events
    bool stopping = false;
    std::atomic<bool> objectsServed{false};  // inner's answers as of the events queued
    std::atomic<uint64_t> taken{0};
    std::thread thread;
};
