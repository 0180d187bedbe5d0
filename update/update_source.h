// Where a run's list and bytes come from, behind one interface: the game server over ENet
// (server_source.h), later other sources of bytes, and a scripted source in the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/signed_list.h"
#include "update/update_messages.h"

// One thing a source reports, in the order it happened. Messages that do not decode are never
// reported (they are ignored as if they had not come), except a signature, which reports
// wellFormed = false: a malformed signature fails the run.
struct SourceEvent {
    enum class Kind {
        Connected,  // The source is ready to be asked
        Lost,       // The source went away: nothing more will come from it
        List,       // An UpdateList: list
        Signature,  // A ListSignature: signature, wellFormed
        Chunk,      // A FileChunk: chunk
        Object,     // An ObjectData: object (a piece of a chunk object)
        Unpacked,   // A whole chunk object the source fetched, unpacked and checked against its
                    // digest itself: object.digest, and its raw bytes in object.data
    };
    Kind kind = Kind::Connected;
    SignedFileList list;
    ListSignature signature;
    bool wellFormed = true;
    FileChunk chunk;  // Its data's storage is reused from event to event
    ObjectData object;
};

class UpdateSource {
public:
    virtual ~UpdateSource() = default;
    // Asks for the newest list and its signature.
    virtual void askForList() = 0;
    // Asks for the piece of the named file that starts at offset (ChunkSize bytes, or up to its end).
    virtual void askForChunk(const std::string& name, uint32_t offset) = 0;
    // Asks for the piece of the chunk object named digest that starts at offset. Only asked of a
    // source that serves objects.
    virtual void askForObject(const ChunkDigest& /*digest*/, uint32_t /*offset*/) {}
    // The named file is about to be fetched from its start and likely all of it (nothing of it
    // is held): a source that fetches files by range may begin on it before it is asked; what the
    // file's chunksAt then leaves out is dropped.
    virtual void willFetch(const std::string& /*name*/) {}
    // Where chunks the run will ask for (askForObject) lie in the named file, in file order, as
    // its verified chunk list gives them: a source that fetches files by range may fetch them as
    // ranges of the file, each checked against its digest.
    virtual void chunksAt(const std::string& /*name*/, const std::vector<ChunkEntry>& /*chunks*/) {}
    // The mirrors the verified signed text names (base URLs), handed over once it is verified; a
    // source that cannot use them ignores them.
    virtual void useMirrors(const std::vector<std::string>& /*baseUrls*/) {}
    // The named file, put together from what this source sent, failed its checks against the
    // signed list. True when bytes of it came from a mirror, which is dropped for the run: the
    // file may be fetched again from its start. False when they came from the game server only.
    virtual bool fileFailedChecks(const std::string& /*name*/) { return false; }
    // The source answers askForObject: known by the time its list has come.
    virtual bool servesObjects() const { return false; }
    // Bytes of every message the source took in so far.
    virtual uint64_t bytesTaken() const { return 0; }
    // Sends what was asked for at once.
    virtual void flush() = 0;
    // True for a source whose events come on a thread of its own and which gives word (through
    // a hook it was made with) each time events came: its user may sleep until then instead of
    // polling. A source that has events only when polled says false.
    virtual bool announcesEvents() const { return false; }
    // The next event, waiting up to waitMilliseconds for one (0: only what is there); false when
    // nothing came.
    virtual bool poll(SourceEvent& event, uint32_t waitMilliseconds) = 0;
};
