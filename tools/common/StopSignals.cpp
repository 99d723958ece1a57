#include "StopSignals.h"

#include <pthread.h>

namespace stop_signals {

// A closed terminal stops the program unless it was started with SIGHUP
// ignored, as nohup does: `nohup ndi-track ... &` outlives its terminal.
sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
        sigaddset(&set, SIGHUP);
    return set;
}

sigset_t blockInEveryThread()
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace stop_signals
