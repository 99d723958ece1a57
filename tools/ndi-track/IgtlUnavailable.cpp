// The OpenIGTLink server of a build without OpenIGTLink: ndi-track keeps
// its options and says, when --igtl asks for the server, that this build
// cannot serve, rather than tracking without the clients that wait for it.
#include "IgtlServer.h"

namespace ndi_track {

struct IgtlFrameEncoder::Messages {};
struct IgtlServer::Client {};
struct IgtlServer::Chunk {};

IgtlFrameEncoder::IgtlFrameEncoder(bool strays) : m_strays(strays) {}

IgtlFrameEncoder::~IgtlFrameEncoder() = default;

IgtlServer::IgtlServer(IgtlServerOptions options) : m_options(options), m_encoder(options.strays) {}

IgtlServer::~IgtlServer() = default;

bool IgtlServer::start(std::string* error)
{
    if (error)
        *error =
            "OpenIGTLink: this ndi-track was built without OpenIGTLink (NDI_WITH_OPENIGTLINK=OFF)";
    return false;
}

void IgtlServer::publish(std::shared_ptr<const Velantor::TrackingStreamData>) {}

void IgtlServer::announce(IgtlStatusCode, const std::string&) {}

void IgtlServer::stop() {}

std::vector<std::string> IgtlServer::lossReports() const { return {}; }

double IgtlServer::cpuSeconds() const { return 0.0; }

}  // namespace ndi_track
