// The source on a thread of its own: requests passed on in order, events back in order, and no
// more taken from the network than its queue holds.
#include "update/source_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// An inner source whose calls are recorded and whose events the test lays out in advance; it
// is used from the source thread while the test looks on, so it keeps a lock of its own.
struct LockedSource final : UpdateSource {
    std::mutex lock;
    std::vector<std::string> calls;
    std::deque<SourceEvent> events;
    bool objects = false;

    void record(std::string call) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(std::move(call));
    }
    void askForList() override { record("list"); }
    void askForChunk(const std::string& name, uint32_t offset) override {
        record("chunk " + name + " " + std::to_string(offset));
    }
    void askForObject(const ChunkDigest& digest, uint32_t offset) override {
        record("object " + std::to_string(digest[0]) + " " + std::to_string(offset));
    }
    void willFetch(const std::string& name) override { record("will fetch " + name); }
    void chunksAt(const std::string& name, const std::vector<ChunkEntry>& chunks) override {
        record("chunks at " + name + " " + std::to_string(chunks.size()));
    }
    bool fileFailedChecks(const std::string& name) override {
        record("failed " + name);
        return true;
    }
    bool servesObjects() const override { return objects; }
    void flush() override { record("flush"); }
    bool poll(SourceEvent& event, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock);
        if (events.empty()) return false;
        event = std::move(events.front());
        events.pop_front();
        return true;
    }
    size_t callCount() {
        std::lock_guard<std::mutex> hold(lock);
        return calls.size();
    }
    size_t eventsLeft() {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(SourceThread, PassesRequestsOnInOrderAndAnswersAtOnceWhatMustBe) {
    auto owned = std::make_unique<LockedSource>();
    LockedSource& inner = *owned;
    inner.objects = true;
    SourceThread source(std::move(owned));
    source.askForList();
    source.askForChunk("a.pak", 0);
    source.askForObject(ChunkDigest{7}, 65536);
    source.willFetch("b.pak");
    source.chunksAt("b.pak", std::vector<ChunkEntry>(3));
    source.askForChunk("a.pak", 262144);
    source.flush();
    ASSERT_TRUE(waitFor([&] { return inner.callCount() == 7; }));
    EXPECT_TRUE(source.fileFailedChecks("a.pak"));  // Asked of the inner source there and then
    EXPECT_TRUE(source.servesObjects());
    std::lock_guard<std::mutex> hold(inner.lock);
    EXPECT_EQ(inner.calls,
              (std::vector<std::string>{"list", "chunk a.pak 0", "object 7 65536", "will fetch b.pak",
                                        "chunks at b.pak 3", "chunk a.pak 262144", "flush", "failed a.pak"}));
}

TEST(SourceThread, EventsComeInOrderAndNoMoreIsTakenThanTheQueueHolds) {
    auto owned = std::make_unique<LockedSource>();
    LockedSource& inner = *owned;
    const size_t count = 64, size = 256 * 1024;  // 16 MiB: four times what may be queued
    {
        std::lock_guard<std::mutex> hold(inner.lock);
        inner.events.emplace_back();  // Connected
        for (size_t i = 0; i < count; ++i) {
            SourceEvent& event = inner.events.emplace_back();
            event.kind = SourceEvent::Kind::Chunk;
            event.chunk.name = "a.pak";
            event.chunk.offset = static_cast<uint32_t>(i * size);
            event.chunk.data.assign(size, static_cast<uint8_t>(i));
        }
    }
    SourceThread source(std::move(owned));
    SourceEvent event;
    ASSERT_TRUE(source.poll(event, 5000));
    EXPECT_EQ(event.kind, SourceEvent::Kind::Connected);
    // Nobody takes: the thread stops taking once its queue is full (and one batch at most over).
    // Once it has taken a queue's worth, a request passed on after that shows the thread went
    // round again, full, and took nothing more.
    ASSERT_TRUE(waitFor([&] { return inner.eventsLeft() <= count - SourceThread::MaxQueuedBytes / size; }));
    const size_t mayBeTaken = (SourceThread::MaxQueuedBytes + (1u << 20)) / size + 1;
    for (size_t round = 1; round <= 2; ++round) {
        source.flush();
        ASSERT_TRUE(waitFor([&] { return inner.callCount() == round; }));
        EXPECT_GE(inner.eventsLeft(), count - mayBeTaken) << "round " << round;
    }
    for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(source.poll(event, 5000)) << i;
        ASSERT_EQ(event.kind, SourceEvent::Kind::Chunk);
        EXPECT_EQ(event.chunk.offset, i * size);
        EXPECT_EQ(event.chunk.data, std::vector<uint8_t>(size, static_cast<uint8_t>(i)));
    }
    EXPECT_FALSE(source.poll(event, 10));
}

TEST(SourceThread, SaysWhenEventsCameWithNoneOfItsLocksHeld) {
    auto owned = std::make_unique<LockedSource>();
    LockedSource& inner = *owned;
    EXPECT_FALSE(SourceThread(std::make_unique<LockedSource>()).announcesEvents());  // No hook: polled
    SourceThread* self = nullptr;
    std::mutex seenLock;
    std::vector<SourceEvent::Kind> seen;
    // The hook takes the events itself: it would never return were the queue's lock held.
    SourceThread source(std::move(owned), [&] {
        std::lock_guard<std::mutex> hold(seenLock);
        SourceEvent event;
        while (self && self->poll(event, 0)) seen.push_back(event.kind);
    });
    {
        std::lock_guard<std::mutex> hold(seenLock);
        self = &source;
    }
    EXPECT_TRUE(source.announcesEvents());
    for (SourceEvent::Kind kind : {SourceEvent::Kind::Connected, SourceEvent::Kind::Lost}) {
        {
            std::lock_guard<std::mutex> hold(inner.lock);
            inner.events.emplace_back().kind = kind;
        }
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> hold(seenLock);
            return !seen.empty() && seen.back() == kind;
        }));
    }
    std::lock_guard<std::mutex> hold(seenLock);
    self = nullptr;
}

}  // namespace
