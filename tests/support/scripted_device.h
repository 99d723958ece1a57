// A small stand-in for a measurement system whose every answer the test
// chooses: a thread that serves the simulator's transports, a pseudo-terminal
// or one loopback TCP peer at a time, collects each command (the bytes before
// a carriage return) and answers with what the test's handler returns. Tests
// build the replies with reply_encoder.h.
//
// On a pty it also plays the line: it has a speed of its own and treats
// bytes that arrive while the host's line speed (read from the master)
// differs as noise, and a break (learnt through the simulator's break
// notifier, which the test program must link) returns it to 9600 baud and
// makes it answer "RESETBE6F".
#pragma once

#include <ndisim/Transport.h>

#include <termios.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nditest {

struct Reply {
    // Implicit, so that a handler may simply return the reply's bytes.
    Reply(std::string replyBytes = {}) : bytes(std::move(replyBytes)) {}

    std::string bytes;     // written back as they are (nothing: no answer)
    speed_t newSpeed = 0;  // the device's line speed after answering (0: keep)
    bool hangUp = false;   // TCP: close the connection after the bytes (a pty stays)
};

using Handler = std::function<Reply(const std::string& command)>;

class ScriptedDevice {
public:
    enum class Line { Pty, Tcp };

    // The device asks for real-time priority where the scheduler allows it
    // (root), so that it stays as prompt as a real system on a loaded
    // machine.
    ScriptedDevice(Line line, Handler handler);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    const std::string& path() const { return m_path; }  // pty slave
    int port() const { return m_port; }                 // TCP
    int master() const { return m_master; }

    // Pty only, before the host opens the line.
    void setSpeed(speed_t speed);
    void setBreakReply(std::string reply);

    // The host line's speed as the device sees it (pty master).
    speed_t hostSpeed() const;
    struct termios hostSettings() const;

    std::vector<std::string> commands() const;
    int breaks() const;
    // Waits (without a time limit: the test's own time-out bounds it) until
    // the device has seen count commands.
    void waitForCommands(size_t count) const;

private:
    void run();
    void handleBytes(const char* data, size_t n);
    void onBreak();
    void writeAll(const std::string& bytes);

    std::unique_ptr<ndisim::Transport> m_transport;
    Handler m_handler;
    int m_master = -1;  // pty: the device's end, for the host's settings
    int m_wake[2] = {-1, -1};
    std::string m_path;
    int m_port = 0;
    speed_t m_speed = B9600;
    std::string m_breakReply = "RESETBE6F\r";
    std::string m_pending;
    bool m_hangUpNow = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    int m_breaks = 0;
    std::thread m_thread;
};

}  // namespace nditest
