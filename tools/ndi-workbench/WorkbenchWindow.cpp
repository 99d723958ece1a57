/*
 * The main window shows an algorithm chooser and, in a stacked widget, either a first-steps hint
 * or one StreamPage tab per session. Closing a tab takes its page out of the tab widget into
 * m_closing and asks the session to close; a 50 ms timer deletes the page once its session has
 * closed, and cancels its pending replies after kCloseGrace. Log warnings reach the current page
 * through a StreamLogRouter that is added as a sink in the constructor and removed in the
 * destructor after every page is gone. For a screenshot run, a second 50 ms timer waits for the
 * delay and for every page to settle, then writes the PNG and the optional model dump and ends the
 * event loop.
 */
#include "WorkbenchWindow.h"

#include "AlgorithmHost.h"
#include "InstrumentModel.h"
#include "StreamLogRouter.h"
#include "StreamPage.h"

#include <Velantor/Log.h>

#include <Velantor/Workspace.h>
#include <Velantor/WorkspaceFile.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace workbench {

namespace {

// Past this, a stream that has neither shown a frame nor failed is pictured
// as it is: the screenshot must come, and it shows what is wrong.
constexpr qint64 kSettleLimitMs = 30000;

// A closed tab's stream that has not closed by then waits for a device that
// does not answer: its pending replies are made to fail.
constexpr std::chrono::seconds kCloseGrace{2};

// Every part of a page stays readable down to this, which still fits a
// 1024 x 640 screen with the window's title bar.
constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 600;

const char* const kFirstSteps =
    "No stream yet.\n\n"
    "1. Choose your tracking system under Algorithm above and press New Stream.\n"
    "2. In the stream's panel, enter the COM port or address (or leave it empty to search "
    "for the system), then press Open Connection.\n"
    "3. Press Start: the tools' positions appear beside the panel.\n\n"
    "File \u203a Save Workspace keeps the streams and their settings for the next time.";

// "IO;NDI Tracking;Aurora" as a menu path reads "NDI Tracking › Aurora".
QString menuText(const std::string& name, const std::string& id)
{
    // Empty parts are skipped, so "IO;;NDI" splits into two parts, not three.
    QStringList parts = QString::fromStdString(name).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A leading "IO" is dropped only when a part follows it, so a name that is just "IO" stays as
    // it is.
    if (parts.size() > 1 && parts.front() == QLatin1String("IO")) parts.pop_front();
    // A name that is empty or holds only ';' falls back to the raw id.
    return parts.isEmpty() ? QString::fromStdString(id) : parts.join(QStringLiteral(" \u203a "));
}

}  // namespace

WorkbenchWindow::WorkbenchWindow(const AlgorithmHost& host, QWidget* parent)
    : QMainWindow(parent), m_host(host)
{
    setWindowTitle(QStringLiteral("NDI Workbench"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Algorithm:"), central));
    m_algorithms = new QComboBox(central);
    // Each item keeps the full id as its data. createChosen reads it back with currentData, and
    // addStream finds the item again with findData.
    for (const std::string& id : m_host.algorithmIds()) {
        m_algorithms->addItem(menuText(m_host.algorithmName(id), id), QString::fromStdString(id));
        m_algorithms->setItemData(m_algorithms->count() - 1, QString::fromStdString(id),
                                  Qt::ToolTipRole);
    }
    top->addWidget(m_algorithms);
    auto* create = new QPushButton(QStringLiteral("New Stream"), central);
    // With no algorithms the button is disabled. The File menu's New Stream action still fires,
    // but createChosen returns at once on the empty id.
    create->setEnabled(m_algorithms->count() > 0);
    connect(create, &QPushButton::clicked, this, &WorkbenchWindow::createChosen);
    top->addWidget(create);
    top->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save Workspace..."), central);
    connect(save, &QPushButton::clicked, this, &WorkbenchWindow::saveWorkspaceAs);
    top->addWidget(save);
    layout->addLayout(top);
    m_stack = new QStackedWidget(central);
    auto* hint = new QLabel(QString::fromUtf8(kFirstSteps), m_stack);
    hint->setObjectName(QStringLiteral("firstSteps"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMargin(40);
    // The hint must be added at index 0 and the tabs at index 1, because showTabsOrHint chooses
    // the page by those indexes.
    m_stack->addWidget(hint);
    m_tabs = new QTabWidget(m_stack);
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, &WorkbenchWindow::closeTab);
    m_stack->addWidget(m_tabs);
    layout->addWidget(m_stack, 1);
    setCentralWidget(central);

    // The log's warnings and errors go to the pages of their streams.
    m_router = std::make_shared<StreamLogRouter>();
    Velantor::Log::addSink(m_router);
    // When the last tab goes, index is -1 and widget(-1) is null, so the router is given no
    // current page.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        m_router->setCurrent(qobject_cast<StreamPage*>(m_tabs->widget(index)));
    });
    m_closeTimer = new QTimer(this);
    // Started only by closeTab, and stopped by destroyClosed once no closing page is left.
    m_closeTimer->setInterval(50);
    connect(m_closeTimer, &QTimer::timeout, this, &WorkbenchWindow::destroyClosed);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New Stream"), this, &WorkbenchWindow::createChosen);
    file->addAction(QStringLiteral("&Save Workspace..."), this, &WorkbenchWindow::saveWorkspaceAs,
                    QKeySequence::Save);
    file->addSeparator();
    file->addAction(QStringLiteral("&Quit"), this, &QWidget::close, QKeySequence::Quit);

    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(1280, 760);
    showTabsOrHint();
}

WorkbenchWindow::~WorkbenchWindow()
{
    // The pages, and with them their sessions, go before the router stops being a log sink.
    removeStreams();
    Velantor::Log::removeSink(m_router);
}

QString WorkbenchWindow::tabTitle(const StreamSession& session) const
{
    // Two families may share a stream name ("NDI Polaris Tracking Stream" for
    // the network and the serial cameras): the algorithm's own name tells
    // them apart, without the words the stream's name says already.
    const QString name = QString::fromStdString(session.stream().name());
    // For an algorithm name ending in "Polaris Network" and a stream named "NDI Polaris Tracking
    // Stream", only "Network" is missing from the stream name. The title becomes "NDI Polaris
    // Tracking Stream — Network". Words are matched as substrings, so "Track" would also be
    // dropped.
    const QStringList path = QString::fromStdString(m_host.algorithmName(session.algorithm().id()))
                                 .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList family;
    if (!path.isEmpty())
        for (const QString& word : path.back().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!name.contains(word, Qt::CaseInsensitive)) family << word;
    QString title = family.isEmpty() ? name : name + QStringLiteral(" \u2014 ") + family.join(' ');
    // And streams of one algorithm are numbered.
    int same = 0;
    // The first tab gets the plain title. A second finds one match and gets "(2)"; a third finds
    // the plain and the "(2)" tab and gets "(3)".
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->tabText(i) == title ||
            m_tabs->tabText(i).startsWith(title + QStringLiteral(" (")))
            ++same;
    if (same > 0) title += QStringLiteral(" (%1)").arg(same + 1);
    return title;
}

void WorkbenchWindow::showTabsOrHint() { m_stack->setCurrentIndex(m_tabs->count() > 0 ? 1 : 0); }

void WorkbenchWindow::addStream(std::unique_ptr<StreamSession> session)
{
    // The title and the id are taken before the session is moved into the page. Because the title
    // is computed before addTab, the new tab does not count itself.
    const QString title = tabTitle(*session);
    const QString id = QString::fromStdString(session->algorithm().id());
    auto* page = new StreamPage(m_host, std::move(session), *m_router, m_tabs);
    const int index = m_tabs->addTab(page, title);
    m_tabs->setTabToolTip(index, title + QLatin1Char('\n') + id);
    m_tabs->setCurrentIndex(index);
    m_router->setCurrent(page);
    showTabsOrHint();
    // The choice names what was made last, so that "New Stream" makes another alike.
    const int choice = m_algorithms->findData(id);
    if (choice >= 0) m_algorithms->setCurrentIndex(choice);
}

std::vector<StreamPage*> WorkbenchWindow::pages() const
{
    std::vector<StreamPage*> result;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (auto* page = qobject_cast<StreamPage*>(m_tabs->widget(i))) result.push_back(page);
    return result;
}

std::vector<StreamSession*> WorkbenchWindow::sessions() const
{
    std::vector<StreamSession*> result;
    for (StreamPage* page : pages()) result.push_back(&page->session());
    // Closing pages are included, so that a shutdown waiting on every session also waits for
    // streams still closing.
    for (const Closing& c : m_closing) result.push_back(&c.page->session());
    return result;
}

void WorkbenchWindow::removeStreams()
{
    for (StreamPage* page : pages()) {
        m_tabs->removeTab(m_tabs->indexOf(page));
        // Deleting the page destroys its session as well.
        delete page;
    }
    for (const Closing& c : m_closing) delete c.page;
    m_closing.clear();
    showTabsOrHint();
}

void WorkbenchWindow::closeTab(int index)
{
    auto* page = qobject_cast<StreamPage*>(m_tabs->widget(index));
    if (page == nullptr) return;
    m_tabs->removeTab(index);
    // Hidden and reparented to the window rather than deleted: the page and its session live on
    // until the stream reports closed.
    page->hide();
    page->setParent(this);
    page->session().requestClose();
    // The pending replies are cancelled no sooner than two seconds from now. cancelled starts
    // false, so this happens only once.
    m_closing.push_back({page, std::chrono::steady_clock::now() + kCloseGrace, false});
    m_closeTimer->start();
    showTabsOrHint();
}

void WorkbenchWindow::destroyClosed()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_closing.begin(); it != m_closing.end();) {
        // Without waiting: a deadline already passed.
        if (it->page->session().closedBy(now - std::chrono::seconds(1))) {
            // Only a page whose session reports closed is deleted. Any other page stays for the
            // next tick.
            delete it->page;
            it = m_closing.erase(it);
            continue;
        }
        // Cancelling happens once, on the first tick at or after cancelAt. The page then waits on
        // until its session closes.
        if (!it->cancelled && now >= it->cancelAt) {
            it->page->session().cancelPendingReplies();
            it->cancelled = true;
        }
        ++it;
    }
    if (m_closing.empty()) m_closeTimer->stop();
}

void WorkbenchWindow::createChosen()
{
    const std::string id = m_algorithms->currentData().toString().toStdString();
    // The id is empty when the chooser has no items.
    if (id.empty()) return;
    std::string error;
    std::unique_ptr<StreamSession> session;
    // The new stream has empty settings and is neither opened nor started. A failure in create or
    // in make leaves its reason in error for the warning.
    if (auto algorithm = m_host.create(id, &error))
        session = StreamSession::make(std::move(algorithm), Velantor::Properties(),
                                      Velantor::Properties(), false, false, &error);
    if (!session) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
        return;
    }
    addStream(std::move(session));
}

void WorkbenchWindow::saveWorkspaceAs()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Workspace"), QString(),
                                     QStringLiteral("Workspaces (*.json);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    std::string error;
    if (!saveWorkspace(path.toStdString(), &error))
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(error));
}

bool WorkbenchWindow::saveWorkspace(const std::string& path, std::string* error) const
{
    // The streams of the tabs; those of closed tabs are on their way out.
    std::vector<StreamSession*> all;
    // Only the tabs' sessions are saved, so the block list and all share one order and one set of
    // indexes.
    for (StreamPage* page : pages()) all.push_back(&page->session());
    std::vector<const Velantor::Algorithm*> algorithms;
    for (StreamSession* s : all) algorithms.push_back(&s->algorithm());
    Velantor::Properties workspace = Velantor::Workspace::fromAlgorithms(algorithms);
    Velantor::Properties* blocks = workspace.subProperties(Velantor::Workspace::kAlgorithmsName);
    if (blocks != nullptr) {
        // Blocks come in the order of the algorithms given.
        const auto list = blocks->subProperties();
        // The i-th block gets the i-th session's state. Bounding by both sizes means that if the
        // counts ever differ, the extra blocks are left unchanged.
        for (std::size_t i = 0; i < list.size() && i < all.size(); ++i) {
            list[i]->setParam("open", all[i]->isOpen());
            list[i]->setParam("start", all[i]->isRunning());
        }
    }
    if (Velantor::WorkspaceFile::write(Velantor::Filesystem::Path(path), workspace, error))
        return true;
    *error = "cannot save the workspace to " + path + ": " + *error;
    return false;
}

bool WorkbenchWindow::saveScreenshot(const std::string& path, std::string* error)
{
    const QImage image = grab().toImage();
    QImageWriter writer(QString::fromStdString(path), "png");
    // A null image short-circuits before any write, so its message blames the rendering and not
    // the writer.
    if (!image.isNull() && writer.write(image)) return true;
    *error = "cannot write the screenshot to " + path + ": " +
             (image.isNull() ? std::string("the window rendered nothing")
                             : writer.errorString().toStdString());
    return false;
}

bool WorkbenchWindow::dumpModels(const std::string& path, std::string* error) const
{
    QString text;
    // Each page adds a "[id]" line followed by its table text. With no tabs the text is empty, and
    // the file is truncated to nothing.
    for (StreamPage* page : pages())
        text +=
            QStringLiteral("[%1]\n").arg(QString::fromStdString(page->session().algorithm().id())) +
            page->model().toText();
    QFile file(QString::fromStdString(path));
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure, just as a failed open or flush does.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        file.write(bytes) == bytes.size() && file.flush())
        return true;
    *error = "cannot write the model dump to " + path + ": " + file.errorString().toStdString();
    return false;
}

void WorkbenchWindow::scheduleScreenshot(const std::string& path, double afterSeconds,
                                         const std::string& dumpPath)
{
    m_shotPath = path;
    m_dumpPath = dumpPath;
    // For example, 1.5 s becomes 1500 ms; any fraction of a millisecond is truncated.
    m_shotAfterMs = static_cast<qint64>(afterSeconds * 1000.0);
    m_shotClock.start();
    m_shotTimer = new QTimer(this);
    connect(m_shotTimer, &QTimer::timeout, this, &WorkbenchWindow::checkScreenshot);
    m_shotTimer->start(50);
}

void WorkbenchWindow::checkScreenshot()
{
    const qint64 elapsed = m_shotClock.elapsed();
    // Until the delay has passed, settling is not even checked.
    if (elapsed < m_shotAfterMs) return;
    bool settled = true;
    // With no pages, settled stays true.
    for (StreamPage* page : pages()) settled = settled && page->settled();
    // With afterSeconds at 2, the screenshot is forced at 32000 ms, even if some page has not
    // settled.
    const bool late = elapsed >= m_shotAfterMs + kSettleLimitMs;
    if (!settled && !late) return;
    // Stopped first, so the screenshot and the exit happen only once.
    m_shotTimer->stop();
    if (!settled)
        std::fprintf(stderr,
                     "ndi-workbench: a stream neither showed a frame nor failed within %lld s; "
                     "taking the screenshot as it is\n",
                     static_cast<long long>(kSettleLimitMs / 1000));
    // The views show the latest frame, not one from up to a refresh ago.
    for (StreamPage* page : pages()) page->refreshNow();
    std::string error;
    int code = 0;
    if (!saveScreenshot(m_shotPath, &error)) {
        std::fprintf(stderr, "ndi-workbench: %s\n", error.c_str());
        code = 1;
    } else {
        std::fprintf(stderr, "ndi-workbench: screenshot written to %s\n", m_shotPath.c_str());
    }
    // The dump is attempted even when the screenshot failed. Either failure makes the code 1.
    if (!m_dumpPath.empty() && !dumpModels(m_dumpPath, &error)) {
        std::fprintf(stderr, "ndi-workbench: %s\n", error.c_str());
        code = 1;
    }
    // This returns the code from app.exec in main, where the window's remaining saving and closing
    // follow.
    QCoreApplication::exit(code);
}

}  // namespace workbench
