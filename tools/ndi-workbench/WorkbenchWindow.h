#pragma once
// The main window: a choice of the algorithms the plugins offer (with a
// button that makes a stream with the chosen one), a tab per stream, and the
// workspace menu. It also takes the screenshot that ends a --screenshot run.
//
// Closing a tab asks its stream to stop and close; the page goes once the
// stream has closed (a device that does not answer has its pending replies
// failed after a while), so that the window never waits for the device.
#include "StreamSession.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QStackedWidget;
class QTabWidget;
class QTimer;

namespace workbench {

class AlgorithmHost;
class StreamLogRouter;
class StreamPage;

class WorkbenchWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit WorkbenchWindow(const AlgorithmHost& host, QWidget* parent = nullptr);
    ~WorkbenchWindow() override;

    void addStream(std::unique_ptr<StreamSession> session);
    // The pages of the tabs.
    std::vector<StreamPage*> pages() const;
    // Their sessions, and those of closed tabs whose streams are still closing.
    std::vector<StreamSession*> sessions() const;
    // Destroys the pages (panels, views, then the streams).
    void removeStreams();
    // As the tab's close button does.
    void closeTab(int index);
    // Pages of closed tabs not yet destroyed.
    std::size_t closingCount() const { return m_closing.size(); }

    // Every stream's algorithm and settings; each opens (and starts) again
    // when loaded if it was open (running) now.
    bool saveWorkspace(const std::string& path, std::string* error) const;
    // The whole window as a PNG.
    bool saveScreenshot(const std::string& path, std::string* error);
    // What every page's instrument table shows, under a line naming its algorithm.
    bool dumpModels(const std::string& path, std::string* error) const;

    // Once `afterSeconds` have passed and every page has settled (or 30 s
    // more have), takes the screenshot and the model dump (if a path is
    // given), then ends the event loop: 0 when both were written, 1 if not.
    void scheduleScreenshot(const std::string& path, double afterSeconds,
                            const std::string& dumpPath);

private:
    struct Closing {
        StreamPage* page;
        std::chrono::steady_clock::time_point cancelAt;
        bool cancelled;
    };

    void createChosen();
    void saveWorkspaceAs();
    void checkScreenshot();
    void destroyClosed();
    void showTabsOrHint();
    QString tabTitle(const StreamSession& session) const;

    const AlgorithmHost& m_host;
    std::shared_ptr<StreamLogRouter> m_router;
    QComboBox* m_algorithms = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::vector<Closing> m_closing;
    QTimer* m_closeTimer = nullptr;
    QTimer* m_shotTimer = nullptr;
    QElapsedTimer m_shotClock;
    std::string m_shotPath;
    std::string m_dumpPath;
    qint64 m_shotAfterMs = 0;
};

}  // namespace workbench
