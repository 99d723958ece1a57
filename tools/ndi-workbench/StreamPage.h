#pragma once
// One stream on screen: the panel the plugin's controller factory makes for
// its algorithm, beside the live view of its frames (the instrument table and
// the top-down plot) and a status line, with the stream's warnings and errors
// below both. The page owns the session: the panel and the feed go before the
// stream they look at.
#include "LiveCondition.h"
#include "StreamSession.h"

#include <Velantor/AlgorithmController.h>

#include <QElapsedTimer>
#include <QWidget>

#include <deque>
#include <memory>
#include <utility>

class QLabel;
class QScrollArea;
class QTableView;
class QTimer;

namespace workbench {

class AlgorithmHost;
class FrameFeed;
class InstrumentModel;
class MessageArea;
class PositionPlot;
class StreamLogRouter;

class StreamPage : public QWidget {
    Q_OBJECT

public:
    // The router hands the page its stream's messages; it must outlive the page.
    StreamPage(const AlgorithmHost& host, std::unique_ptr<StreamSession> session,
               StreamLogRouter& router, QWidget* parent = nullptr);
    ~StreamPage() override;

    StreamSession& session() const { return *m_session; }
    InstrumentModel& model() const { return *m_model; }
    // The panel the factory made, or null when it made none.
    QWidget* panel() const { return m_panelWidget; }
    MessageArea& messages() const { return *m_messages; }
    // Nothing more to wait for before a picture shows what was asked: the
    // open (and start) requests have ended, the panel is built, and a started
    // stream's frames are on screen.
    bool settled() const;
    // Shows the latest frame now, without waiting for the next refresh.
    void refreshNow() { refresh(); }
    // Stops tracking (closes the connection) once the first frame has been on
    // screen for so many seconds; negative: never. Until that request has
    // ended the page has not settled.
    void scheduleStop(double afterSeconds) { m_stopAfterMs = toMs(afterSeconds); }
    void scheduleClose(double afterSeconds) { m_closeAfterMs = toMs(afterSeconds); }

private:
    void createPanel();
    void refresh();
    void runScheduled();
    static qint64 toMs(double seconds) { return seconds < 0 ? -1 : qint64(seconds * 1000.0); }
    void measureRate(std::uint64_t frames);
    LiveCondition condition() const;
    void reportRequests();

    const AlgorithmHost& m_host;
    StreamLogRouter& m_router;
    std::unique_ptr<StreamSession> m_session;
    std::unique_ptr<FrameFeed> m_feed;
    std::unique_ptr<Velantor::AlgorithmController> m_controller;
    QWidget* m_panelWidget = nullptr;
    QScrollArea* m_panelArea = nullptr;
    bool m_panelCreated = false;
    InstrumentModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    PositionPlot* m_plot = nullptr;
    QLabel* m_status = nullptr;
    MessageArea* m_messages = nullptr;
    QTimer* m_timer = nullptr;
    QElapsedTimer m_rateClock;
    // (ms on m_rateClock, frames received) at each refresh of the last second.
    std::deque<std::pair<qint64, std::uint64_t>> m_rateSamples;
    double m_rate = 0;
    double m_lastRate = 0;            // the rate while frames last came
    QElapsedTimer m_firstFrameClock;  // started with the first frame shown
    qint64 m_stopAfterMs = -1;
    qint64 m_closeAfterMs = -1;
    bool m_openReported = false;
    bool m_startReported = false;
};

}  // namespace workbench
