// The warnings and errors each stream tab shows: handed over from the threads
// that log them to the page of their stream, newest first, with their time.
// First on small streams whose hooks log, then on the plugin's Aurora stream
// tracking a simulated system on a pseudo-terminal, driven through its panel
// as a user would.
#include "AlgorithmHost.h"
#include "InstrumentModel.h"
#include "MessageArea.h"
#include "StreamLogRouter.h"
#include "StreamPage.h"
#include "StreamSession.h"
#include "WorkbenchWindow.h"

#include <PanelTestSupport.h>

#include <ndisim/Simulator.h>

#include <Velantor/Log.h>
#include <Velantor/PropertiesWidget.h>
#include <Velantor/Stream.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

using namespace workbench;
using Velantor::Log;
using Velantor::Stream;

namespace {

// Logs a warning from its open hook, on the stream's own request thread.
class LoggingStream : public Stream {
public:
    explicit LoggingStream(std::string text) : Stream("logging"), m_text(std::move(text)) {}
    ~LoggingStream() override { closeAsync().wait(); }
    bool openImpl() override
    {
        Log::log(Log::Warning, "NDI", m_text, "", -1);
        return true;
    }
    bool closeImpl() override { return true; }
    bool startImpl() override { return true; }
    bool stopImpl() override { return true; }
    WorkResult doWork() override { return WorkResult(0, false); }

private:
    std::string m_text;
};

QStringList texts(const std::vector<StreamMessage>& messages)
{
    QStringList out;
    for (const StreamMessage& m : messages) out << QString::fromStdString(m.text);
    return out;
}

bool anyLineHas(const MessageArea& area, const QString& text)
{
    const QStringList lines = area.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

}  // namespace

TEST(StreamMessages, EachStreamsWarningsReachItsOwnPage)
{
    guiTestApp();
    Velantor::LogCapture quiet(true);
    auto router = std::make_shared<StreamLogRouter>();
    Log::addSink(router);
    LoggingStream a("a: line busy"), b("b: no answer");
    const char pageA = 'a', pageB = 'b';
    router->addStream(&pageA, a);
    router->addStream(&pageB, b);
    router->setCurrent(&pageB);

    ASSERT_TRUE(a.openAsync().get());
    ASSERT_TRUE(b.openAsync().get());
    // The window's own thread acts for the page shown; a thread no stream was
    // seen on may be any stream's.
    Log::log(Log::Error, "NDITrackingController", "Failed to add instrument geometry", "", -1);
    std::thread([] { Log::log(Log::Warning, "NDIUtils", "no camera heard", "", -1); }).join();
    // Neither information nor other parts of the program.
    Log::log(Log::Info, "NDI", "Connection established", "", -1);
    Log::log(Log::Error, "Workspace", "cannot read", "", -1);
    for (int i = 0; i < 3; ++i) Log::log(Log::Error, "NDI", "Stream error: timeout", "", -1);

    EXPECT_EQ(texts(router->take(&pageA)), (QStringList{"a: line busy", "no camera heard"}));
    const std::vector<StreamMessage> toB = router->take(&pageB);
    EXPECT_EQ(texts(toB), (QStringList{"b: no answer", "Failed to add instrument geometry",
                                       "no camera heard", "Stream error: timeout"}));
    ASSERT_EQ(toB.size(), 4u);
    EXPECT_EQ(toB[3].repeats, 3u);
    EXPECT_TRUE(router->take(&pageB).empty());

    // Shown newest first, with time, level and category; a repeat counted on its line.
    MessageArea area;
    area.add(toB);
    StreamMessage again = toB[3];
    again.repeats = 1;
    area.add({again});
    const QStringList lines = area.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("error  NDI: Stream error: timeout  (\u00d74)"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[3].endsWith("warning  NDI: b: no answer")) << lines[3].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  ").match(lines[3]).hasMatch());
    // The oldest go beyond the limit.
    std::vector<StreamMessage> many;
    for (int i = 0; i < MessageArea::kLimit + 5; ++i)
        many.push_back({std::chrono::system_clock::now(), Log::Warning, "NDI",
                        "message " + std::to_string(i), 1});
    area.add(many);
    EXPECT_EQ(area.count(), MessageArea::kLimit);
    EXPECT_TRUE(area.lines().front().endsWith(QString("message %1").arg(MessageArea::kLimit + 4)));

    router->removeStream(&pageA, a);
    router->removeStream(&pageB, b);
    Log::removeSink(router);
}

// The plugin's Aurora stream on a simulated system: made with a device on
// the command line and not opened, its panel opens that very device; what
// goes wrong in the tab (a tool definition that is no file, a rate refused
// while connected, a pulled cable, another tab's failed open) shows in the
// right tab; closing a tab stops and closes its stream without waiting.
TEST(StreamMessages, ThePanelsActionsAndTheStreamsErrorsShowInTheirTab)
{
    guiTestApp();
    Velantor::LogCapture quiet(true);
    AlgorithmHost host;
    std::string error;
    ASSERT_TRUE(host.loadPlugins({NDI_PLUGIN_LIBRARY}, &error)) << error;
    auto sim = ndisim::Simulator::serial(ndisim::defaultScenario(ndisim::Family::Aurora));
    const auto session = [&](const std::string& device) {
        std::string why;
        Velantor::Properties overrides;
        overrides.setParam("hardwareDevice", device);
        auto made = StreamSession::make(host.create("AuroraTrackingStream", &why),
                                        Velantor::Properties(), overrides, false, false, &why);
        EXPECT_NE(made, nullptr) << why;
        return made;
    };

    auto window = std::make_unique<WorkbenchWindow>(host);
    window->addStream(session(sim->serialDevice()));
    StreamPage& page = *window->pages().at(0);
    ASSERT_TRUE(waitUntil([&] { return page.panel() != nullptr; }));
    const paneltest::PanelButtons buttons = paneltest::buttonsOf(*page.panel());
    ASSERT_NE(buttons.connection, nullptr);
    const auto shows = [&](StreamPage& p, const QString& text) {
        return waitUntil([&] { return anyLineHas(p.messages(), text); });
    };

    paneltest::answerNextModalDialog([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("romPath")->setText("/nonexistent/tool.rom");
        dialog.findChild<QPushButton*>("okButton")->click();
    });
    buttons.addTracker->click();
    EXPECT_TRUE(shows(page, "error  NDITrackingController: Failed to add instrument geometry"));

    buttons.connection->click();
    ASSERT_TRUE(waitUntil([&] { return page.session().stream().currentState() == Stream::Open; }))
        << "the device given was not the one opened";
    auto* editor = page.panel()->findChild<Velantor::PropertiesWidget*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor->editor("hardwareDevice"))->text().toStdString(),
              sim->serialDevice());
    auto* rate = qobject_cast<QComboBox*>(editor->editor("measurementRate"));
    ASSERT_NE(rate, nullptr);
    rate->setCurrentIndex(rate->currentIndex() == 0 ? 1 : 0);
    EXPECT_TRUE(shows(page, "Measurement rate cannot be set when connection is established"));

    buttons.start->click();
    ASSERT_TRUE(waitUntil([&] { return page.model().hasShownFrame(); }));
    const int before = page.messages().count();

    // Another tab whose open fails says so in its own tab.
    window->addStream(session("/dev/nonexistent-ndi-line"));
    StreamPage& failing = *window->pages().at(1);
    failing.session().requestOpen();
    ASSERT_TRUE(waitUntil([&] {
        return failing.session().openResult() == StreamSession::Request::Failed &&
               failing.messages().count() > 0;
    }));
    EXPECT_EQ(page.messages().count(), before) << page.messages().lines().join('\n').toStdString();

    sim->unplug();
    EXPECT_TRUE(waitUntil([&] { return page.messages().count() > before; }))
        << "a stream error did not reach the tab";

    // Closing the tabs: their streams close (the first one while it waits
    // for its system to come back), and the window never waited for them.
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    window->closeTab(0);
    window->closeTab(0);
    EXPECT_EQ(tabs->count(), 0);
    ASSERT_TRUE(waitUntil([&] { return window->closingCount() == 0; }));
    window.reset();
}
