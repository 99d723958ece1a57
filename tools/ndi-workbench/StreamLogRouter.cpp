/*
 * Takes the host log's warnings and errors in the streams' categories and queues each to one page,
 * or to every page, chosen by the thread that logged it. Threads are tied to pages as they are
 * seen: callbacks on a page's stream record their thread in m_threadOwners. Pages empty their
 * queues through take. A run of identical messages collapses into one entry with a count.
 */
#include "StreamLogRouter.h"

#include <iterator>
#include <utility>

namespace workbench {

namespace {

// The streams' own, their instrument registries', their panels', their
// algorithms' and the host's stream machinery's; a category covers its
// dotted sub-categories ("NDI.NDIPolarisTrackingStream").
const char* const kStreamCategories[] = {"NDI",
                                         "NDIUtils",
                                         "ThreadSafeInstruments",
                                         "NDITrackingController",
                                         "Stream",
                                         "StreamControllerBase",
                                         "CreateStreamIoAlgorithm",
                                         "AlgorithmFactory",
                                         "OpticalTrackingInterface",
                                         "OpticalTrackingMarker",
                                         "Network"};

// Only the last entry is compared. The same level, category and text raise its count and move its
// time to now. Anything else is a new entry, and past kQueueLimit the oldest goes, so a flood
// keeps the newest 200.
void push(std::deque<StreamMessage>& queue, const Velantor::LogRecord& record,
          std::chrono::system_clock::time_point now)
{
    if (!queue.empty()) {
        StreamMessage& last = queue.back();
        if (last.level == record.level && last.category == record.category &&
            last.text == record.message) {
            ++last.repeats;
            last.time = now;
            return;
        }
    }
    queue.push_back({now, record.level, record.category, record.message, 1});
    if (queue.size() > StreamLogRouter::kQueueLimit) queue.pop_front();
}

}  // namespace

StreamLogRouter::StreamLogRouter() : m_uiThread(std::this_thread::get_id()) {}

bool StreamLogRouter::isStreamCategory(const std::string& category)
{
    for (const char* known : kStreamCategories) {
        const std::string k(known);
        // A prefix matches only up to a dot: "Network.X" falls under "Network", but "Network2"
        // does not.
        if (category == k || (category.size() > k.size() && category.compare(0, k.size(), k) == 0 &&
                              category[k.size()] == '.'))
            return true;
    }
    return false;
}

void StreamLogRouter::addStream(const void* key, Velantor::Stream& stream)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Creates the page's empty queue, so write can route messages to it from the start.
        m_queues[key];
    }
    // The receiver tag is the router; the key tells the pages apart.
    stream.StateChange.connect(
        this, [this, key](Velantor::Stream::State, Velantor::Stream::State) { claimThread(key); });
    stream.ReconnectingChange.connect(this, [this, key](bool) { claimThread(key); });
    stream.dataSignal.connect(this,
                              [this, key](const std::shared_ptr<const Velantor::StreamData>&) {
                                  // Every frame: the lock only the first time on each thread.
                                  thread_local const void* claimed = nullptr;
                                  // A thread that already claimed this key skips the lock; one
                                  // that moves to another page's stream claims again.
                                  if (claimed == key) return;
                                  claimed = key;
                                  claimThread(key);
                              });
}

void StreamLogRouter::removeStream(const void* key, Velantor::Stream& stream)
{
    stream.StateChange.disconnect(this);
    stream.ReconnectingChange.disconnect(this);
    stream.dataSignal.disconnect(this);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Dropping the page's thread claims sends later messages from those threads to every page.
    m_queues.erase(key);
    if (m_current == key) m_current = nullptr;
    for (auto it = m_threadOwners.begin(); it != m_threadOwners.end();)
        it = it->second == key ? m_threadOwners.erase(it) : std::next(it);
}

void StreamLogRouter::setCurrent(const void* key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = key;
}

std::vector<StreamMessage> StreamLogRouter::take(const void* key)
{
    std::deque<StreamMessage> taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_queues.find(key);
        // An unknown or removed page gets nothing.
        if (it == m_queues.end()) return {};
        // The queue is swapped out under the lock and converted after it is released, which keeps
        // the lock short.
        taken.swap(it->second);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void StreamLogRouter::claimThread(const void* key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadOwners[std::this_thread::get_id()] = key;
}

void StreamLogRouter::write(const Velantor::LogRecord& record)
{
    if (record.level < Velantor::Log::Warning || !isStreamCategory(record.category)) return;
    const auto now = std::chrono::system_clock::now();
    const std::thread::id thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    const void* owner = nullptr;
    // The user-interface thread logs for the current page. With no current page, or one that is
    // not registered, the message is dropped.
    if (thread == m_uiThread) {
        owner = m_current;
    } else if (const auto it = m_threadOwners.find(thread); it != m_threadOwners.end()) {
        owner = it->second;
    } else {
        // For a thread no page has claimed, every page gets a copy.
        for (auto& [page, queue] : m_queues) push(queue, record, now);
        return;
    }
    if (const auto it = m_queues.find(owner); it != m_queues.end()) push(it->second, record, now);
}

}  // namespace workbench
