#include <csignal>

#include "cli/Commands.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"vkrctl: VKR-7200 appliances from the command line"};
    app.require_subcommand(1);
    int exitCode = vkr::cli::ExitOk;
    vkr::cli::addShowCommand(app, exitCode);
    vkr::cli::addSearchCommand(app, exitCode);
    vkr::cli::addUpgradeCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? vkr::cli::ExitOk : vkr::cli::ExitUsage;
    }
    return exitCode;
}
