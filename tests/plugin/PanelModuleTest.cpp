// The panel module as the plugin's controller factory finds it: beside the
// plugin library's own file, loaded at the first panel request and not
// before, and, when it is missing or unusable, no panel and the reason in the
// log. Each case copies the plugin into a folder of its own and asks in a
// process of its own (forked: nothing here has started a thread), since the
// module is loaded once per process.
#include "../hostgui/GuiTestApp.h"

#include <Velantor/Algorithm.h>
#include <Velantor/AlgorithmControllerFactory.h>
#include <Velantor/AlgorithmFactory.h>
#include <Velantor/Plugin.h>
#include <Velantor/PluginSet.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

enum class ModuleFile { Absent, Real, NotALibrary, AnotherLibrary };

// Copies the plugin into `dir` and puts there, under the panel module's
// name, what `module` says. Returns the copy's path.
std::string pluginBeside(const QTemporaryDir& dir, ModuleFile module)
{
    const QString plugin = dir.filePath(QFileInfo(NDI_PLUGIN_LIBRARY).fileName());
    const QString target = dir.filePath(QFileInfo(NDI_PANEL_MODULE).fileName());
    EXPECT_TRUE(QFile::copy(NDI_PLUGIN_LIBRARY, plugin));
    switch (module) {
    case ModuleFile::Absent: break;
    case ModuleFile::Real: EXPECT_TRUE(QFile::copy(NDI_PANEL_MODULE, target)); break;
    case ModuleFile::NotALibrary: {
        QFile text(target);
        EXPECT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no library at all\n");
        break;
    }
    case ModuleFile::AnotherLibrary: EXPECT_TRUE(QFile::copy(NDI_OTHER_LIBRARY, target)); break;
    }
    return plugin.toStdString();
}

// In a process of its own: loads the plugin, makes a serial algorithm and
// asks the controller factory for its panel. Exits 0 with a panel, 1 without
// (the log has said why on stderr), 2 when the module was loaded before the
// request, 3 when the plugin itself did not load.
[[noreturn]] void askForAPanel(const std::string& pluginPath, const std::string& modulePath)
{
    guiTestApp();
    Velantor::PluginSet plugins;
    std::string error;
    if (!plugins.load(pluginPath, &error)) {
        std::fprintf(stderr, "cannot load the plugin: %s\n", error.c_str());
        std::_Exit(3);
    }
    const Velantor::VelantorLibPlugin& plugin = *plugins.plugins().front()->plugin();
    auto algorithm = plugin.algorithmFactory()->create("NDITracking.AuroraTrackingStream");
    if (algorithm == nullptr) std::_Exit(3);
    if (::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr) std::_Exit(2);
    const auto panel = plugin.controllerFactory()->create(algorithm.get());
    std::fflush(stderr);
    std::_Exit(panel ? 0 : 1);
}

TEST(PanelModule, LoadedFromBesideThePluginOnlyWhenAPanelIsAskedFor)
{
    struct Case {
        const char* what;
        ModuleFile module;
        int code;
        const char* logged;  // extended regular expression
    };
    const std::string noPanel =
        "\\[error\\] NDI: No panel for NDITracking\\.AuroraTrackingStream: "
        "the panel module is not available \\(";
    const Case cases[] = {
        {"present", ModuleFile::Real, 0, ""},
        {"absent", ModuleFile::Absent, 1,
         "cannot load [^ ]*/libndi_tracking_panels\\.so: .*No such file"},
        {"not a library", ModuleFile::NotALibrary, 1,
         "cannot load [^ ]*/libndi_tracking_panels\\.so: .*(invalid ELF header|too short)"},
        {"another library under its name", ModuleFile::AnotherLibrary, 1,
         "libndi_tracking_panels\\.so has no entry point velantorNdiCreatePanel1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string plugin = pluginBeside(dir, c.module);
        const std::string module =
            dir.filePath(QFileInfo(NDI_PANEL_MODULE).fileName()).toStdString();
        const std::string logged = c.code == 0 ? std::string() : noPanel + ".*" + c.logged;
        EXPECT_EXIT(askForAPanel(plugin, module), ::testing::ExitedWithCode(c.code), logged);
    }
}

}  // namespace
