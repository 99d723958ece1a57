/*
 * Helpers shared by the NDI streams' configure and configuration code: joining option lists for a
 * Values attribute, warning about keys old workspaces still carry, deciding whether stored
 * tracking targets may replace the current ones, and writing and checking the tracking-volume
 * index.
 */
#include "StreamSettingKeys.h"

#include "NDIStreamLog.h"

#include <Velantor/Stream.h>

namespace Velantor::StreamSettingKeys {

std::string joinOptions(const std::vector<std::string>& options)
{
    // For example, {"a", "b", "c"} first builds "a, b, c, "; the trailing ", " is then cut, giving
    // "a, b, c". An empty list gives an empty string.
    std::string joined;
    for (const std::string& option : options) joined += option + ", ";
    if (!joined.empty()) joined.resize(joined.size() - 2);
    return joined;
}

void warnAboutRemovedKeys(const Properties& p)
{
    // Old workspaces still carry these; their values never mattered.
    bool ignored = false;
    // Each removed key that is present logs its own warning. The value read is discarded.
    for (const char* key : {StreamKeys::RemovedStartAfterInit, StreamKeys::RemovedBlockingInit})
        if (p.param(key, ignored))
            NDIStreamLog::log(Log::Warning, [key] {
                return std::string("Parameter '") + key +
                       "' was removed as it was not used anymore";
            });
}

bool storedTargetsApply(const Stream& stream)
{
    // Both Closed and Closing count as closed for this purpose.
    if (stream.isStateOneOf({Stream::Closed, Stream::Closing})) return true;
    NDIStreamLog::log(Log::Warning, [] {
        return std::string("Stored tracking targets (") + StreamKeys::TrackingTargets +
               ") are only applied while the stream is closed; the current ones are kept";
    });
    return false;
}

void writeMaxRange(Properties& p, int maxRange, const std::vector<std::string>& options)
{
    // Nothing is written when the last open reported no volumes.
    if (options.empty()) return;
    p.setParam(StreamKeys::MaxRange, maxRange);
    p.setParamType(StreamKeys::MaxRange, PropertiesDetail::EnumIndex);
    p.setParamAttributes(StreamKeys::MaxRange, {Properties::Attribute(StreamKeys::Attribute::Values,
                                                                      joinOptions(options))});
}

bool volumeIsOffered(int maxRange, const std::vector<std::string>& options)
{
    // An empty option list accepts any index. Otherwise, for example with three options, index 3
    // logs "choose one of 0: …; 1: …; 2: …" and returns false.
    if (options.empty() || (maxRange >= 0 && static_cast<std::size_t>(maxRange) < options.size()))
        return true;
    NDIStreamLog::log(Log::Error, [&] {
        std::string choices;
        for (std::size_t i = 0; i < options.size(); ++i)
            choices += (i ? "; " : "") + std::to_string(i) + ": " + options[i];
        return "Operating volume " + std::to_string(maxRange) +
               " is not one the system offers; choose one of " + choices;
    });
    return false;
}

}  // namespace Velantor::StreamSettingKeys
