// The transport's own thread: requests passed on in order, events taken in batches and queued
// for the download's thread.
#include "update/source_thread.h"

#include <chrono>

namespace {

constexpr uint32_t IdleWaitMilliseconds = 1;  // The thread waits on the network this long when nothing comes
constexpr size_t BatchEvents = 64;            // Events taken from the network between two looks at the requests
constexpr uint64_t BatchBytes = 256u << 10;   // ... and their bytes at most

}  // namespace

SourceThread::SourceThread(std::unique_ptr<UpdateSource> source, std::function<void()> told)
    : inner(std::move(source)), onEvents(std::move(told)) {
    objectsServed = inner->servesObjects();
    taken = inner->bytesTaken();
    thread = std::thread([this] { run(); });
}

SourceThread::~SourceThread() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
    inner.reset();
}

uint64_t SourceThread::bytesOf(const SourceEvent& event) {
    switch (event.kind) {
    case SourceEvent::Kind::Chunk: return event.chunk.data.size();
    case SourceEvent::Kind::Object:
    case SourceEvent::Kind::Unpacked: return event.object.data.size();
    default: return 0;
    }
}

void SourceThread::queue(Request request) {
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(std::move(request));
}

void SourceThread::askForList() {
    Request request;
    request.kind = Request::Kind::List;
    queue(std::move(request));
}

void SourceThread::askForChunk(const std::string& name, uint32_t offset) {
    Request request;
    request.kind = Request::Kind::Chunk;
    request.name = name;
    request.offset = offset;
    queue(std::move(request));
}

void SourceThread::askForObject(const ChunkDigest& digest, uint32_t offset) {
    Request request;
    request.kind = Request::Kind::Object;
    request.digest = digest;
    request.offset = offset;
    queue(std::move(request));
}

void SourceThread::willFetch(const std::string& name) {
    Request request;
    request.kind = Request::Kind::WillFetch;
    request.name = name;
    queue(std::move(request));
}

void SourceThread::chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) {
    Request request;
    request.kind = Request::Kind::ChunksAt;
    request.name = name;
    request.chunks = chunks;
    queue(std::move(request));
}

void SourceThread::useMirrors(const std::vector<std::string>& baseUrls) {
    Request request;
    request.kind = Request::Kind::Mirrors;
    request.urls = baseUrls;
    queue(std::move(request));
}

void SourceThread::flush() {
    queue(Request{});
    wake.notify_one();
}

bool SourceThread::fileFailedChecks(const std::string& name) {
    ++innerWanted;
    std::lock_guard<std::mutex> hold(innerLock);
    --innerWanted;
    return inner->fileFailedChecks(name);
}

bool SourceThread::servesObjects() const { return objectsServed; }

uint64_t SourceThread::bytesTaken() const { return taken; }

bool SourceThread::poll(SourceEvent& event, uint32_t waitMilliseconds) {
    std::unique_lock<std::mutex> hold(lock);
    if (events.empty() && waitMilliseconds > 0)
        arrived.wait_for(hold, std::chrono::milliseconds(waitMilliseconds), [&] { return !events.empty(); });
    if (events.empty()) return false;
    const bool wasFull = queuedBytes >= MaxQueuedBytes;
    event = std::move(events.front());
    events.pop_front();
    queuedBytes -= bytesOf(event);
    if (wasFull && queuedBytes < MaxQueuedBytes) wake.notify_one();
    return true;
}

void SourceThread::run() {
    std::deque<Request> todo;
    std::deque<SourceEvent> got;
    SourceEvent event;
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        todo.swap(requests);
        const bool full = queuedBytes >= MaxQueuedBytes;
        hold.unlock();
        uint64_t gotBytes = 0;
        // A caller waiting for inner goes first (see innerWanted).
        while (innerWanted.load() > 0) std::this_thread::yield();
        {
            std::lock_guard<std::mutex> use(innerLock);
            for (Request& request : todo) {
                switch (request.kind) {
                case Request::Kind::List: inner->askForList(); break;
                case Request::Kind::Chunk: inner->askForChunk(request.name, request.offset); break;
                case Request::Kind::Object: inner->askForObject(request.digest, request.offset); break;
                case Request::Kind::WillFetch: inner->willFetch(request.name); break;
                case Request::Kind::ChunksAt: inner->chunksAt(request.name, request.chunks); break;
                case Request::Kind::Mirrors: inner->useMirrors(request.urls); break;
                case Request::Kind::Flush: inner->flush(); break;
                }
            }
            // While the queue is full nothing is taken: the datagrams wait in the socket, and the
            // sender's window holds it back as for any slow reader.
            // A wait in the network ends as soon as a datagram comes: while a download runs,
            // requests queued meanwhile leave with the next datagram's turn.
            uint32_t wait = todo.empty() ? IdleWaitMilliseconds : 0;
            while (!full && got.size() < BatchEvents && gotBytes < BatchBytes && inner->poll(event, wait)) {
                wait = 0;
                gotBytes += bytesOf(event);
                got.push_back(std::move(event));
                event = SourceEvent();
            }
            // Known before the events that follow from them are taken.
            objectsServed = inner->servesObjects();
            taken = inner->bytesTaken();
        }
        todo.clear();
        hold.lock();
        if (!got.empty()) {
            for (SourceEvent& e : got) events.push_back(std::move(e));
            got.clear();
            queuedBytes += gotBytes;
            arrived.notify_one();
            if (onEvents) {
                hold.unlock();
                onEvents();
                hold.lock();
            }
        } else if (full) {
            wake.wait_for(hold, std::chrono::milliseconds(IdleWaitMilliseconds),
                          [&] { return stopping || !requests.empty() || queuedBytes < MaxQueuedBytes; });
        }
    }
}
