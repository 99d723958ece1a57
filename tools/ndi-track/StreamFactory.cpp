/*
 * Turns a family or a workspace into a tracking stream, not yet opened, and wraps it for the run.
 * TrackHost loads the plugins and may keep the first NDI algorithm of a workspace with its
 * settings. makeStream uses that algorithm once, or else creates one by family id. TrackedStream
 * owns the algorithm and its stream, and reaches markers only through a cast that may fail. It
 * collects, during configure, the lines that untrackedTools reports after the open.
 */
#include "StreamFactory.h"

#include <StreamKeys.h>
#include <Velantor/Algorithm.h>
#include <Velantor/OpticalTrackingInterface.h>
#include <Velantor/OpticalTrackingMarkerIO.h>
#include <Velantor/StreamHandOver.h>
#include <Velantor/Workspace.h>
#include <Velantor/WorkspaceFile.h>

#include <PluginLibraries.h>
#include <WorkspaceAlgorithms.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace ndi_track {

namespace {

// Algorithm ids: familyOf reads them back into families, and algorithmFor picks one, with the
// Vicra stream serving the Polaris family.
constexpr const char* kVegaAlgorithm = "NDITracking.PolarisVegaTrackingStream";
constexpr const char* kVicraAlgorithm = "NDITracking.PolarisVicraTrackingStream";
constexpr const char* kAuroraAlgorithm = "NDITracking.AuroraTrackingStream";

// Writes family only on a match; on false it is left as the caller set it, which is how
// loadWorkspace sets non-NDI algorithms aside.
bool familyOf(const std::string& algorithm, Family& family)
{
    if (algorithm == kAuroraAlgorithm)
        family = Family::Aurora;
    else if (algorithm == kVicraAlgorithm)
        family = Family::Polaris;
    else if (algorithm == kVegaAlgorithm)
        family = Family::Vega;
    else
        return false;
    return true;
}

void note(const std::string& text) { std::fprintf(stderr, "ndi-track: %s\n", text.c_str()); }

// Puts every setting of overrides into settings; a list of tools replaces the
// list there.
void applyOverrides(Velantor::Properties& settings, const Velantor::Properties& overrides)
{
    // Each value is set with the type it holds in the variant, so a key already in settings is
    // replaced key by key.
    for (const std::string& key : overrides.paramNames())
        std::visit([&](const auto& value) { settings.setParam(key, value); },
                   *overrides.rawParam(key));
    if (const Velantor::Properties* targets =
            overrides.subProperties(Velantor::StreamKeys::TrackingTargets)) {
        // Replaced, not merged: tools from the workspace do not stay next to those the overrides
        // name.
        settings.removeSubProperties(Velantor::StreamKeys::TrackingTargets);
        settings.addSubProperties(*targets);
    }
}

}  // namespace

const char* algorithmFor(Family family)
{
    // Vega leaves the switch and reaches the return below, as would any value not listed.
    switch (family) {
    case Family::Aurora: return kAuroraAlgorithm;
    case Family::Polaris: return kVicraAlgorithm;
    case Family::Vega: break;
    }
    return kVegaAlgorithm;
}

TrackedStream::TrackedStream(std::unique_ptr<Velantor::Algorithm> algorithm,
                             std::unique_ptr<Velantor::TrackingStream> stream)
    : m_algorithm(std::move(algorithm)), m_stream(std::move(stream))
{
    // Null when the stream has no optical marker interface; configure, registerMarkers and
    // untrackedTools choose their path by it.
    m_markers = dynamic_cast<Velantor::OpticalTrackingInterface*>(m_stream.get());
}

TrackedStream::~TrackedStream()
{
    // The algorithm handed the stream over and no longer looks at it.
    m_stream.reset();
    m_algorithm.reset();
}

std::vector<std::string> TrackedStream::volumeOptions() const
{
    // The stream offers its volumes as the choices of its "maxRange" setting.
    Velantor::Properties settings;
    m_stream->configuration(&settings);
    std::string joined;
    if (!settings.paramAttribute(Velantor::StreamKeys::MaxRange,
                                 Velantor::StreamKeys::Attribute::Values, joined) ||
        joined.empty())
        return {};
    std::vector<std::string> names;
    std::size_t start = 0;
    // Splits on ", ": "A, B, C" yields A and B in the loop, and C, after the last separator, from
    // the push below; a list without a separator gives one name.
    for (std::size_t comma; (comma = joined.find(", ", start)) != std::string::npos;
         start = comma + 2)
        names.push_back(joined.substr(start, comma - start));
    names.push_back(joined.substr(start));
    return names;
}

void TrackedStream::cancelPendingReplies() const { m_stream->cancelPendingReplies(); }

bool TrackedStream::configure(const TrackOptions& options, std::string* error)
{
    if (!registerMarkers(options.markers, error)) return false;
    // A marker's instrument exists only now that it is registered.
    if (m_markers != nullptr && !options.selectedInstrument.empty()) {
        Velantor::Properties selection;
        selection.setParam(Velantor::StreamKeys::SelectedInstrument, options.selectedInstrument);
        m_stream->configure(&selection);
    }
    return true;
}

bool TrackedStream::registerMarkers(const std::vector<MarkerFile>& markers, std::string* error)
{
    // Refuses any marker when the constructor's cast found no optical interface; error must be
    // non-null on this path.
    if (!markers.empty() && m_markers == nullptr) {
        *error = "markers are tracked by the vega only";
        return false;
    }
    // A marker that cannot be had is named with the reason, and the others
    // are tracked all the same: the run ends with ToolsNotTracked.
    for (const MarkerFile& marker : markers) {
        const Velantor::Filesystem::Path path(marker.path);
        std::string why;
        std::optional<Velantor::OpticalTrackingMarker> read =
            Velantor::OpticalTrackingMarkerIO::loadFromFile(path, &why);
        std::string id;
        if (read) {
            // The name given on the command line replaces whatever the file held, so lines and
            // tables use it.
            read->setName(marker.name);
            id = m_markers->addTrackingMarker(
                std::make_unique<Velantor::OpticalTrackingMarker>(std::move(*read)));
            // An empty id is how the stream refuses a marker it read; why then gets a reason of
            // its own.
            if (id.empty()) why = "the stream did not register it (see the log above)";
        }
        if (id.empty()) {
            // Kept for untrackedTools, which reports these lines after the open; the loop goes on
            // with the next marker.
            m_unregistered.push_back("the marker " + marker.name + " (" + marker.path +
                                     ") is not tracked: " + why);
            continue;
        }
        std::fprintf(stderr, "ndi-track: marker %s has tracker id %s\n", marker.name.c_str(),
                     id.c_str());
    }
    // True even when every marker was left out: those count as untracked, not as a failed
    // configuration.
    return true;
}

std::vector<std::string> TrackedStream::untrackedTools(const TrackOptions& options) const
{
    // Copied, so calling this more than once neither repeats nor loses lines.
    std::vector<std::string> lines = m_unregistered;
    const std::vector<Velantor::TrackingInstrument> instruments =
        m_stream->trackingInstruments()->instruments();
    // Marker streams judge each instrument themselves; ROM names are not checked on this path.
    if (m_markers != nullptr) {
        for (const Velantor::TrackingInstrument& instrument : instruments) {
            const std::string problem = m_markers->trackingMarkerProblem(instrument.id.ID());
            if (!problem.empty())
                lines.push_back("the marker " + instrument.id.name() + " (" + instrument.id.ID() +
                                ") is not tracked: " + problem);
        }
        return lines;
    }
    // A camera-specific stream makes an instrument, named after the tool, only
    // for a tool whose ROM it could load.
    for (const RomTarget& rom : options.roms) {
        // A ROM counts as loaded only if some instrument carries exactly its name; with no
        // instruments, every ROM is reported.
        const bool loaded = std::any_of(
            instruments.begin(), instruments.end(),
            [&](const Velantor::TrackingInstrument& i) { return i.id.name() == rom.name; });
        if (!loaded)
            lines.push_back("the tool " + rom.name + " (" + rom.path +
                            ") is not tracked: its ROM could not be loaded (see the log above)");
    }
    return lines;
}

bool TrackedStream::saveWorkspace(const std::string& path, std::string* error) const
{
    Velantor::Properties workspace = Velantor::Workspace::fromAlgorithms({m_algorithm.get()});
    // Loaded by a host, the workspace tracks again at once, as this run did.
    for (Velantor::Properties* block : workspace.subProperties("Algorithms")->subProperties()) {
        block->setParam("open", true);
        block->setParam("start", true);
    }
    return Velantor::WorkspaceFile::write(Velantor::Filesystem::Path(path), workspace, error);
}

TrackHost::TrackHost() = default;

TrackHost::~TrackHost()
{
    // Its code lives in a plugin: it goes before the plugins.
    m_workspaceAlgorithm.reset();
}

bool TrackHost::loadPlugins(const std::vector<std::string>& paths, std::string* error)
{
    return tools_common::loadPlugins(m_plugins, paths, "ndi-track", error);
}

bool TrackHost::loadWorkspace(TrackOptions& options, std::string* error)
{
    std::vector<tools_common::WorkspaceAlgorithm> made;
    if (!tools_common::loadWorkspaceAlgorithms(options.workspace, m_plugins, made, error))
        return false;
    for (tools_common::WorkspaceAlgorithm& m : made) {
        // Placeholder only: familyOf overwrites it on a match, and on no match the loop moves on
        // before it is read.
        Family family = Family::Aurora;
        if (!familyOf(m.algorithm->id(), family)) {
            note("the workspace's algorithm " + m.algorithm->id() +
                 " is not an NDI stream: left aside");
            continue;
        }
        // A second NDI algorithm is noted and skipped, so the first in the workspace's order is
        // the one tracked.
        if (m_workspaceAlgorithm) {
            note("the workspace's algorithm " + m.algorithm->id() +
                 " is left aside: ndi-track tracks one stream, the first");
            continue;
        }
        // Only an explicit --family can conflict; otherwise the workspace's family replaces the
        // default.
        if (options.familyGiven && options.family != family) {
            *error = std::string("the workspace tracks the ") + familyName(family) +
                     " family, not " + familyName(options.family) + " (leave --family out)";
            return false;
        }
        options.family = family;
        m_workspaceAlgorithm = std::move(m.algorithm);
        m_workspaceSettings = std::move(m.settings);
    }
    if (!m_workspaceAlgorithm) {
        *error = "the workspace " + options.workspace + " has no NDI stream to track";
        return false;
    }
    std::string device;
    // Device, port and binary mode are each copied into options only when the workspace's settings
    // hold them; a workspace without a port leaves options.tcpPort as it was.
    if (m_workspaceSettings.param(Velantor::StreamKeys::HardwareDevice, device))
        options.device = device;
    int port = 0;
    if (m_workspaceSettings.param(Velantor::StreamKeys::HardwarePort, port)) options.tcpPort = port;
    bool binary = true;
    if (m_workspaceSettings.param(Velantor::StreamKeys::BinaryQueryMode, binary))
        options.binary = binary;
    return true;
}

std::unique_ptr<TrackedStream> TrackHost::makeStream(const TrackOptions& options,
                                                     std::string* error)
{
    std::unique_ptr<Velantor::Algorithm> algorithm;
    Velantor::Properties settings;
    // The workspace algorithm is moved out, so a second call finds it gone and creates a fresh one
    // by family.
    if (m_workspaceAlgorithm) {
        algorithm = std::move(m_workspaceAlgorithm);
        settings = m_workspaceSettings;
        // Workspace settings first, then the command line's properties on top, so its values win.
        applyOverrides(settings, options.toProperties(true));
    } else {
        algorithm = m_plugins.createAlgorithm(algorithmFor(options.family), error);
        if (!algorithm) return nullptr;
        settings = options.toProperties();
    }
    // ndi-track opens and starts the stream itself, so that a stop signal can
    // cut either short.
    Velantor::takeStreamRunRequest(settings);
    std::unique_ptr<Velantor::TrackingStream> stream =
        Velantor::takeTrackingStream(*algorithm, settings, error);
    // On failure the algorithm is destroyed with this local pointer, and the reason stays in
    // error.
    if (!stream) return nullptr;
    return std::make_unique<TrackedStream>(std::move(algorithm), std::move(stream));
}

}  // namespace ndi_track
