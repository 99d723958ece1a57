#pragma once
// What the window tells of a stream that the stream itself does not keep:
// how its latest open or start ended, whoever asked for it (the session or
// the panel's buttons), and since when it has been reconnecting. Recorded
// from the stream's signals, on its threads; read on the user-interface
// thread.
#include <Velantor/Stream.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace workbench {

class StreamHistory {
public:
    enum class Ended { Nothing, Opened, OpenFailed, Started, StartFailed };
    struct Latest {
        Ended ended = Ended::Nothing;
        int opens = 0;   // opens that ended so far, the latest included
        int starts = 0;  // the same for starts
    };

    explicit StreamHistory(Velantor::Stream& stream);
    // Disconnects, waiting for a signal being handled: the stream must still exist.
    ~StreamHistory();
    StreamHistory(const StreamHistory&) = delete;
    StreamHistory& operator=(const StreamHistory&) = delete;

    // The open or start that ended last.
    Latest latest() const;
    // When the stream began reconnecting (steady clock), or nothing when it
    // is not reconnecting.
    std::optional<std::chrono::steady_clock::time_point> reconnectingSince() const;

private:
    Velantor::Stream& m_stream;
    mutable std::mutex m_mutex;
    Latest m_latest;
    std::optional<std::chrono::steady_clock::time_point> m_reconnectingSince;
};

}  // namespace workbench
