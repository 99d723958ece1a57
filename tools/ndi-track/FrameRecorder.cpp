/*
 * Records tracking frames to a file, with the writing done on a thread of its own. open either
 * writes directly to an existing path that is not a regular file, or creates an exclusive
 * temporary file beside the resolved target. push stamps each frame with its offset from the start
 * and queues it. writeAll takes the queue in batches and writes a header line before the first
 * frame line; after the first successful write, place renames the temporary over the target. After
 * a failure it calls onFailure once and lets later frames go. finish, also run by the destructor,
 * stops and joins the thread, closes the file, removes a temporary that was never placed and
 * returns the first error.
 */
#include "FrameRecorder.h"

#include "FrameToRecording.h"

#include <ndirecording/Recording.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ndi_track {

namespace {

using namespace ndi_recording;

// Nanoseconds since the epoch as UTC with nine fractional digits; 2500000000 gives second 2 and
// ".500000000Z".
std::string isoUtc(std::int64_t ns)
{
    const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The fraction is written after the n characters that strftime filled.
    std::snprintf(text + n, sizeof text - n, ".%09lldZ", static_cast<long long>(ns % 1000000000));
    return text;
}

std::int64_t systemNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<FrameRecorder> FrameRecorder::open(const TrackOptions& options,
                                                   std::function<void()> onFailure,
                                                   std::string* error)
{
    const auto fail = [&](int code) -> std::unique_ptr<FrameRecorder> {
        if (error)
            *error = "cannot create the recording " + options.record + ": " + std::strerror(code);
        return nullptr;
    };
    std::string target = options.record;
    struct stat st {};
    // When stat fails because nothing exists yet, the path is handled as a regular file below.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe holds no earlier recording to keep: written to
        // as it is.
        const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        // An empty temporary and target make place() do nothing.
        return std::unique_ptr<FrameRecorder>(
            new FrameRecorder(fd, std::string(), std::string(), options, std::move(onFailure)));
    }
    // A link to a recording is kept a link: the file it leads to is replaced.
    if (char* resolved = ::realpath(target.c_str(), nullptr)) {
        // realpath fails for a target that does not exist yet; the path is then kept as given. The
        // write check is made here because a rename over the file needs only the directory's
        // permission.
        target = resolved;
        std::free(resolved);
        if (::access(target.c_str(), W_OK) != 0) return fail(errno);
    }
    // Frames go to a file of their own beside the target, which takes the
    // target's place with the first frame: a run that records nothing (one
    // that fails before the system is open) leaves an earlier recording as
    // it was.
    for (int attempt = 0;; ++attempt) {
        // The pid is tried first, then the pid with -1, -2 and so on; O_EXCL makes a name that
        // already exists count as taken.
        std::string temporary = target + ".part-" + std::to_string(::getpid());
        if (attempt > 0) temporary += "-" + std::to_string(attempt);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return std::unique_ptr<FrameRecorder>(
                new FrameRecorder(fd, temporary, target, options, std::move(onFailure)));
        // Gives up after 101 names, or at once on any error other than an existing file.
        if (errno != EEXIST || attempt >= 100) return fail(errno);
    }
}

// The writer thread starts here and waits on m_changed for frames or for finish.
FrameRecorder::FrameRecorder(int fd, std::string temporary, std::string target,
                             const TrackOptions& options, std::function<void()> onFailure)
    : m_fd(fd),
      m_path(options.record),
      m_temporary(std::move(temporary)),
      m_target(std::move(target)),
      m_options(options),
      m_onFailure(std::move(onFailure)),
      m_start(std::chrono::steady_clock::now()),
      m_startNs(systemNowNs()),
      m_thread([this] { writeAll(); })
{
}

// Joining in the destructor keeps the thread from outliving the members it uses.
FrameRecorder::~FrameRecorder() { finish(); }

void FrameRecorder::push(std::shared_ptr<const Velantor::TrackingStreamData> frame)
{
    // Timed on arrival: the gaps between frames are what a replay reproduces.
    const std::int64_t offset = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - m_start)
                                    .count();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Frames pushed once finish has begun are dropped.
        if (m_finishing) return;
        m_queue.push_back({std::move(frame), offset});
    }
    m_changed.notify_one();
}

std::string FrameRecorder::headerFor(const Velantor::TrackingStreamData* first) const
{
    RecordingHeader h;
    h.family = familyName(m_options.family);
    // As given: a searched system is "auto", whatever its port.
    h.device = m_options.autoDetect() ? std::string("auto") : m_options.device;
    // A Vega that was named gets its port, e.g. "host:8765"; a searched one stays "auto".
    if (m_options.family == Family::Vega && !m_options.autoDetect())
        h.device += ":" + std::to_string(m_options.tcpPort);
    h.startNs = m_startNs;
    h.startUtc = isoUtc(m_startNs);
    if (first) {
        for (const auto& i : first->instruments)
            h.tools.push_back({i.id.ID(), i.id.name(), i.id.modelNumber(),
                               ndi_recording::auroraPortOfId(i.id.ID())});
    }
    for (const RomTarget& rom : m_options.roms)
        h.files.push_back({"rom", rom.name, rom.path, rom.port});
    for (const MarkerFile& marker : m_options.markers)
        h.files.push_back({"marker", marker.name, marker.path, 0});
    return headerLine(h);
}

bool FrameRecorder::writeText(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A short write moves on and writes the rest; an interrupted one is retried.
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is reported as EIO, since it sets no errno.
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_error =
                "cannot write the recording " + m_path + ": " + std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void FrameRecorder::writeAll()
{
    bool header = false;
    bool failed = false;
    std::uint64_t seq = 0;
    for (;;) {
        std::deque<Queued> batch;
        bool finishing = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_queue.empty() || m_finishing; });
            batch.swap(m_queue);
            finishing = m_finishing;
        }
        // After a failure the frames are let go: they would only fill memory.
        if (!failed && !batch.empty()) {
            std::string text;
            for (const Queued& q : batch) {
                // The header uses the first frame's tools and goes into the same write as that
                // frame's line.
                if (!header) text += headerFor(q.data.get());
                header = true;
                // Frames are numbered 1, 2, … across batches.
                text += frameLine(toRecordedFrame(*q.data, ++seq, q.offsetNs));
            }
            // place runs only after a successful write, so the target is replaced only by a file
            // that holds something.
            if (writeText(text) && place()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_written += batch.size();
            } else {
                failed = true;
                // Called once: afterwards `failed` skips every batch.
                if (m_onFailure) m_onFailure();
            }
        }
        // The batch taken along with the finish request is written before the thread returns.
        if (finishing) return;
    }
}

bool FrameRecorder::place()
{
    // Direct device output, or already renamed.
    if (m_placed || m_temporary.empty()) return true;
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = "cannot write the recording " + m_path + ": " + std::strerror(errno);
        return false;
    }
    m_placed = true;
    return true;
}

std::string FrameRecorder::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, such as the destructor's after an explicit finish, returns the same
        // error.
        if (m_closed) return m_error;
        m_finishing = true;
    }
    m_changed.notify_one();
    // Joined before close, so the thread never writes to a closed descriptor.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    // Some file systems report a failed write only when the file is closed.
    if (::close(m_fd) != 0 && m_error.empty())
        m_error = "cannot write the recording " + m_path + ": " + std::strerror(errno);
    // Nothing recorded, or nothing that could take the target's place.
    if (!m_temporary.empty() && !m_placed) ::unlink(m_temporary.c_str());
    return m_error;
}

std::uint64_t FrameRecorder::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Frames whose lines were written and whose file is in place.
    return m_written;
}

}  // namespace ndi_track
