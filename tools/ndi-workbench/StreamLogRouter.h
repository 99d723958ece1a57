#pragma once
// Hands the warnings and errors of the host log to the stream pages they
// concern. Messages come from any thread (a stream's request thread, its
// worker, the user-interface thread) and are only queued here; each page
// takes its queue on the user-interface thread. Nothing is called out while
// the router's lock is held, and a logging thread never waits for the window.
//
// The log does not say which stream a message is about, so the router goes by
// the thread that logs it: a thread a stream was seen on (its state changes,
// its frames, its reconnecting changes) belongs to that stream's page; the
// user-interface thread acts for the page shown; any other thread's messages
// go to every page. Only the categories the streams, their panels and their
// algorithms log under are taken.
#include <Velantor/Log.h>
#include <Velantor/Stream.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace workbench {

struct StreamMessage {
    std::chrono::system_clock::time_point time;
    int level = 0;
    std::string category;
    std::string text;
    // How often the same message came in a row (a device gone away fails
    // every pass); time is the latest.
    std::size_t repeats = 1;
};

class StreamLogRouter : public Velantor::LogSink {
public:
    // Messages a page has not taken yet beyond this are dropped, oldest first.
    static constexpr std::size_t kQueueLimit = 200;

    // Made on the user-interface thread, whose messages go to the current page.
    StreamLogRouter();

    // Whether a category is one the streams' messages come under.
    static bool isStreamCategory(const std::string& category);

    // A page's stream; key names the page. Watches the stream's signals for
    // its threads. removeStream disconnects (waiting for a callback running)
    // and must come before the stream goes.
    void addStream(const void* key, Velantor::Stream& stream);
    void removeStream(const void* key, Velantor::Stream& stream);
    // The page the user-interface thread's messages go to (null: none).
    void setCurrent(const void* key);

    // The page's messages since the last call, oldest first.
    std::vector<StreamMessage> take(const void* key);

    void write(const Velantor::LogRecord& record) override;

private:
    void claimThread(const void* key);

    mutable std::mutex m_mutex;
    const std::thread::id m_uiThread;
    const void* m_current = nullptr;
    std::map<const void*, std::deque<StreamMessage>> m_queues;
    std::map<std::thread::id, const void*> m_threadOwners;
};

}  // namespace workbench
