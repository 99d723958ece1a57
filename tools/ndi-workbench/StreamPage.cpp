#include "StreamPage.h"

#include "AlgorithmHost.h"
#include "FrameFeed.h"
#include "InstrumentModel.h"
#include "MessageArea.h"
#include "PositionPlot.h"
#include "StreamLogRouter.h"

#include <InstrumentState.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>

namespace workbench {

namespace {

// The live view follows the frames at this pace: enough to watch a tool move,
// and little work for the user-interface thread whatever the stream's rate.
constexpr int kRefreshMs = 100;

}  // namespace

StreamPage::StreamPage(const AlgorithmHost& host, std::unique_ptr<StreamSession> session,
                       StreamLogRouter& router, QWidget* parent)
    : QWidget(parent), m_host(host), m_router(router), m_session(std::move(session))
{
    m_feed = std::make_unique<FrameFeed>(m_session->stream());
    m_router.addStream(this, m_session->stream());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // The messages below, the panel and the live view above: each part as
    // large as the user wants it.
    auto* rows = new QSplitter(Qt::Vertical, this);
    rows->setChildrenCollapsible(false);
    layout->addWidget(rows);
    auto* splitter = new QSplitter(Qt::Horizontal, rows);
    splitter->setObjectName(QStringLiteral("panelSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(8);
    rows->addWidget(splitter);

    auto* scroll = new QScrollArea(splitter);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(280);
    m_panelArea = scroll;
    auto* waiting = new QLabel(QStringLiteral("Opening the connection..."));
    waiting->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(waiting);
    splitter->addWidget(scroll);

    auto* live = new QWidget(splitter);
    live->setMinimumWidth(360);
    auto* liveLayout = new QVBoxLayout(live);
    liveLayout->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(live);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    liveLayout->addWidget(m_status);

    m_model = new InstrumentModel(this);
    m_table = new QTableView(live);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setWordWrap(false);
    // The name says which tool a row is; the long id comes last and takes
    // the room that is left, elided (the tooltip has it whole), so that
    // every pose column stays in sight on a small screen.
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(InstrumentModel::Id, QHeaderView::Stretch);
    header->moveSection(header->visualIndex(InstrumentModel::Id), InstrumentModel::ColumnCount - 1);
    header->setStretchLastSection(false);
    liveLayout->addWidget(m_table, 2);

    auto* planeRow = new QHBoxLayout;
    auto* plane = new QComboBox(live);
    plane->addItem(QStringLiteral("x / y"));
    plane->addItem(QStringLiteral("x / z"));
    planeRow->addWidget(new QLabel(QStringLiteral("Positions, seen along the third axis:"), live));
    planeRow->addWidget(plane);
    planeRow->addStretch(1);
    liveLayout->addLayout(planeRow);
    m_plot = new PositionPlot(live);
    liveLayout->addWidget(m_plot, 3);
    connect(plane, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        m_plot->setPlane(index == 0 ? PositionPlot::Plane::XY : PositionPlot::Plane::XZ);
    });

    splitter->addWidget(live);
    // Room for the panel's instrument table, the rest for the live view;
    // both give way alike on a smaller screen.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({500, 770});

    auto* messageBox = new QWidget(rows);
    auto* messageLayout = new QVBoxLayout(messageBox);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(2);
    messageLayout->addWidget(
        new QLabel(QStringLiteral("Warnings and errors, newest first:"), messageBox));
    m_messages = new MessageArea(messageBox);
    messageLayout->addWidget(m_messages);
    rows->addWidget(messageBox);
    // A few lines of messages: the newest are what matter.
    rows->setStretchFactor(0, 1);
    rows->setStretchFactor(1, 0);
    rows->setSizes({600, 64});

    m_rateClock.start();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &StreamPage::refresh);
    connect(m_timer, &QTimer::timeout, this, [this] { m_messages->add(m_router.take(this)); });
    m_timer->start(kRefreshMs);
    refresh();
}

StreamPage::~StreamPage()
{
    m_timer->stop();
    // The panel, the feed and the router look at the stream: they go first.
    m_controller.reset();
    m_panelWidget = nullptr;
    m_feed.reset();
    m_router.removeStream(this, m_session->stream());
    m_session.reset();
}

bool StreamPage::settled() const
{
    using R = StreamSession::Request;
    const R open = m_session->openResult();
    const R start = m_session->startResult();
    if (!m_panelCreated || open == R::Pending || start == R::Pending) return false;
    if (open == R::Failed || start == R::Failed) return true;
    if (start == R::Succeeded && !m_model->hasShownFrame()) return false;
    // A stop or close asked for must have been made, and have ended.
    const auto ended = [](qint64 afterMs, R result) {
        return afterMs < 0 || (result != R::None && result != R::Pending);
    };
    return ended(m_stopAfterMs, m_session->stopResult()) &&
           ended(m_closeAfterMs, m_session->closeResult());
}

void StreamPage::createPanel()
{
    m_controller = m_host.createController(&m_session->algorithm());
    m_panelWidget = dynamic_cast<QWidget*>(m_controller.get());
    if (m_controller) m_controller->init();
    if (m_panelWidget != nullptr) {
        m_panelArea->setWidget(m_panelWidget);
    } else {
        auto* none = new QLabel(QStringLiteral("The loaded plugins offer no panel for %1.")
                                    .arg(QString::fromStdString(m_session->algorithm().id())));
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        m_panelArea->setWidget(none);
    }
}

void StreamPage::refresh()
{
    // Built once the open asked for at start has ended, so that the panel
    // shows the settings that open settled (a device it detected).
    if (!m_panelCreated && m_session->openResult() != StreamSession::Request::Pending) {
        m_panelCreated = true;
        createPanel();
    }
    if (auto frame = m_feed->takeLatest()) {
        m_model->setFrame(*frame);
        m_plot->setFrame(*frame);
        if (!m_firstFrameClock.isValid()) m_firstFrameClock.start();
    }
    runScheduled();
    const std::uint64_t frames = m_feed->count();
    measureRate(frames);
    const LiveCondition now = condition();
    m_model->setCondition(now);
    m_plot->setCondition(now);
    reportRequests();

    const Velantor::Stream& stream = m_session->stream();
    QString text =
        QStringLiteral("<b>%1</b> \u2014 %2")
            .arg(QString::fromStdString(stream.name()).toHtmlEscaped(),
                 QString::fromLatin1(Velantor::Stream::stateName(stream.currentState())));
    if (now.link == LiveCondition::Link::Reconnecting)
        text += QStringLiteral(" \u00b7 <span style='color:#b00'>reconnecting\u2026 %1 s</span>")
                    .arg(now.reconnectingSeconds, 0, 'f', 1);
    text += QStringLiteral(" \u00b7 %1 frames").arg(frames);
    if (now.link == LiveCondition::Link::Tracking)
        text += QStringLiteral(" \u00b7 %1 Hz").arg(m_rate, 0, 'f', 0);
    const std::string failure = m_session->latestFailure();
    if (!failure.empty())
        text += QStringLiteral(" \u00b7 <span style='color:#b00'>%1</span>")
                    .arg(QString::fromStdString(failure).toHtmlEscaped());
    m_status->setText(text);
}

void StreamPage::runScheduled()
{
    if (!m_firstFrameClock.isValid()) return;
    const qint64 shown = m_firstFrameClock.elapsed();
    using R = StreamSession::Request;
    if (m_stopAfterMs >= 0 && shown >= m_stopAfterMs && m_session->stopResult() == R::None)
        m_session->requestStop();
    if (m_closeAfterMs >= 0 && shown >= m_closeAfterMs && m_session->closeResult() == R::None)
        m_session->requestClose();
}

void StreamPage::measureRate(std::uint64_t frames)
{
    // The device's rate: frames come one per device frame, so those that came
    // in the last second, over the time they took, are its frame rate.
    const qint64 nowMs = m_rateClock.elapsed();
    m_rateSamples.emplace_back(nowMs, frames);
    while (m_rateSamples.size() > 2 && nowMs - m_rateSamples[1].first >= 1000)
        m_rateSamples.pop_front();
    const auto& first = m_rateSamples.front();
    const qint64 spanMs = nowMs - first.first;
    m_rate = spanMs >= 200
                 ? static_cast<double>(frames - first.second) * 1000.0 / static_cast<double>(spanMs)
                 : 0.0;
    if (m_rate > 0) m_lastRate = m_rate;
}

LiveCondition StreamPage::condition() const
{
    using S = Velantor::Stream;
    using Link = LiveCondition::Link;
    const Velantor::Stream& stream = m_session->stream();
    LiveCondition c;
    c.now = std::chrono::system_clock::now();
    // Judged by the rate the device had while its frames came: a gap drives
    // the rate measured now to nothing.
    c.maxAge = Velantor::staleAfter(m_lastRate);
    const auto since = m_session->history().reconnectingSince();
    if (since) {
        c.link = Link::Reconnecting;
        c.reconnectingSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *since).count();
    } else if (stream.isStateOneOf({S::Running, S::Paused, S::Starting, S::Pausing, S::Resuming})) {
        c.link = Link::Tracking;
    } else if (stream.isStateOneOf({S::Open, S::Stopping})) {
        c.link = Link::NotTracking;
    } else {
        c.link = Link::Closed;
    }
    return c;
}

void StreamPage::reportRequests()
{
    // Once each, on stderr too: a run without a screen (a script, a test)
    // must learn why its stream shows nothing.
    std::string reason;
    const std::string& id = m_session->algorithm().id();
    if (!m_openReported && m_session->openResult(&reason) == StreamSession::Request::Failed) {
        m_openReported = true;
        std::fprintf(stderr, "ndi-workbench: %s: the stream could not be opened (%s)\n", id.c_str(),
                     reason.c_str());
    }
    if (!m_startReported && !m_openReported &&
        m_session->startResult(&reason) == StreamSession::Request::Failed) {
        m_startReported = true;
        std::fprintf(stderr, "ndi-workbench: %s: tracking could not be started (%s)\n", id.c_str(),
                     reason.c_str());
    }
}

}  // namespace workbench
