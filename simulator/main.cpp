// vkr7200-sim: plays one or many VKR-7200 appliances in one process, each at
// its own IPv4 address, for tests, demonstrations and training.
#include <signal.h>

#include <iostream>
#include <string>

#include "simulator/ConfigServer.h"
#include "simulator/Fleet.h"
#include "simulator/Management.h"
#include "simulator/Options.h"

namespace {

using namespace vkr::sim;

int fail(const std::string& message) {
    std::cerr << "vkr7200-sim: " << message << '\n';
    return 1;
}

// Every thread started from here on inherits the blocked signals; main
// alone takes them, with sigwait.
sigset_t blockEndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

ConfigServerOptions configOptionsOf(const Options& options) {
    ConfigServerOptions config;
    config.port = options.port;
    config.debugInterval = std::chrono::milliseconds(options.debugIntervalMs);
    return config;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto exitCode = parseCommandLine(argc, argv, options)) {
        return *exitCode;
    }
    std::string error;
    const auto fleet = Fleet::create(options, error);
    if (!fleet) {
        return fail(error);
    }
    const sigset_t signals = blockEndingSignals();
    ConfigServer config(fleet->appliances(), configOptionsOf(options));
    ManagementServer management(fleet->appliances());
    if (!config.start(error)) {
        return fail(error);
    }
    if (!management.start(error)) {
        config.stop();
        return fail(error);
    }
    std::cout << "ready" << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    management.stop();
    config.stop();
    return 0;
}
