// ndi-track where there is no screen: while it tracks, nothing of Qt
// Widgets, Qt Gui, X11 or GL is mapped into it, and it tracks where those
// libraries cannot be loaded at all (hidden in a private mount namespace).
#include "qt_process.h"
#include "track_process.h"
#include "wait_until.h"

#include <device_namespace.h>
#include <ndisim/Simulator.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testkit::ndiTrack;
using testkit::Outcome;
using testkit::TrackProcess;

namespace {

// File names of the graphical stack, as prefixes, and the project's own
// libraries that hold the panels.
const char* const kGraphicalLibraries[] = {"libQt5Widgets.so",
                                           "libQt5Gui.so",
                                           "libGL",
                                           "libEGL.so",
                                           "libOpenGL.so",
                                           "libX11",
                                           "libxcb",
                                           "libharfbuzz",
                                           "libfreetype",
                                           "libvelantor_host_gui.so",
                                           "libndi_tracking_panels.so"};

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool graphical(const std::string& path)
{
    const std::string name = baseName(path);
    for (const char* prefix : kGraphicalLibraries)
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// The files mapped into a process.
std::set<std::string> mappedFiles(pid_t pid)
{
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

QStringList trackAurora(const ndisim::Simulator& sim, const char* duration)
{
    return {QStringLiteral("--device"),   QString::fromStdString(sim.serialDevice()),
            QStringLiteral("--format"),   QStringLiteral("csv"),
            QStringLiteral("--duration"), QString::fromLatin1(duration)};
}

// The graphical libraries' files in the library folders (the multiarch ones
// included), each once, links resolved.
std::vector<std::string> graphicalLibraryFiles()
{
    std::vector<std::string> folders{"/usr/lib", "/lib", "/usr/local/lib"};
    for (const char* root : {"/usr/lib", "/lib"}) {
        if (DIR* dir = ::opendir(root)) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.find("-linux-gnu") != std::string::npos)
                    folders.push_back(std::string(root) + "/" + name);
            }
            ::closedir(dir);
        }
    }
    std::set<std::string> files;
    for (const std::string& folder : folders) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string path = folder + "/" + entry->d_name;
            if (!graphical(path)) continue;
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) continue;
            struct stat st {};
            if (::stat(real, &st) == 0 && S_ISREG(st.st_mode)) files.insert(real);
            std::free(real);
        }
        ::closedir(dir);
    }
    return {files.begin(), files.end()};
}

}  // namespace

TEST(NdiTrackHeadless, NothingGraphicalIsMappedWhileTracking)
{
    auto sim = ndisim::Simulator::serial(ndisim::defaultScenario(ndisim::Family::Aurora));
    char outPath[] = "/tmp/ndi-track-headless-XXXXXX";
    const int out = ::mkostemp(outPath, O_CLOEXEC);
    ASSERT_GE(out, 0);
    const QStringList args = trackAurora(*sim, "60");
    std::vector<std::string> arguments;
    for (const QString& a : args) arguments.push_back(a.toStdString());
    TrackProcess track(arguments, out);
    ::close(out);

    // Looked at once it prints poses: the plugin and the streams are loaded
    // and running by then.
    testkit::waitUntil([&] { return contents(outPath).find(",ok,") != std::string::npos; },
                       std::chrono::seconds(60), std::chrono::milliseconds(20));
    const std::string output = contents(outPath);
    const std::set<std::string> mapped = mappedFiles(track.pid());
    track.signal(SIGTERM);
    const Outcome ending = track.wait(std::chrono::seconds(30));
    ::unlink(outPath);
    ASSERT_NE(output.find(",ok,"), std::string::npos) << "no pose: " << track.err();

    bool plugin = false;
    for (const std::string& file : mapped) {
        EXPECT_FALSE(graphical(file)) << file << " is mapped into a tracking ndi-track";
        plugin = plugin || baseName(file) == "libndi_tracking_plugin.so";
    }
    EXPECT_TRUE(plugin) << "the plugin library is not mapped: the maps were not read in time";
    EXPECT_TRUE(ending.ended && ending.exited && ending.code == 0) << track.err();
}

TEST(NdiTrackHeadless, TracksWhereTheGraphicalLibrariesAreHidden)
{
    const auto body = [] {
        // An empty file bound over each library, in this process's private
        // mount namespace (which ndi-track inherits): loading one fails as
        // loading a missing one would.
        char emptyPath[] = "/tmp/ndi-track-hidden-XXXXXX";
        const int empty = ::mkostemp(emptyPath, O_CLOEXEC);
        ASSERT_GE(empty, 0);
        ::close(empty);
        std::vector<std::string> hidden = graphicalLibraryFiles();
        hidden.push_back(NDI_PANEL_MODULE);
        hidden.push_back(NDI_HOST_GUI_LIBRARY);
        std::set<std::string> names;
        for (const std::string& file : hidden) {
            ASSERT_EQ(::mount(emptyPath, file.c_str(), nullptr, MS_BIND, nullptr), 0) << file;
            names.insert(baseName(file).substr(0, baseName(file).find(".so")));
        }
        ::unlink(emptyPath);
        for (const char* needed : {"libQt5Widgets", "libQt5Gui", "libX11", "libxcb"})
            EXPECT_EQ(names.count(needed), 1u) << needed << " was not found to hide";
        // Hidden indeed: this process has not loaded Qt Widgets, and cannot.
        ASSERT_EQ(::dlopen("libQt5Widgets.so.5", RTLD_NOW | RTLD_NOLOAD), nullptr);
        EXPECT_EQ(::dlopen("libQt5Widgets.so.5", RTLD_NOW), nullptr);

        auto sim = ndisim::Simulator::serial(ndisim::defaultScenario(ndisim::Family::Aurora));
        const Outcome run = ndiTrack(trackAurora(*sim, "1"));
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find(",ok,"), std::string::npos) << run.out << run.err;
    };
    NDI_IN_DEVICE_NAMESPACE(body);
}
