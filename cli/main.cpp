/*
 * Builds the vkrctl command line. Each add function registers one subcommand whose callback writes
 * into the shared exitCode, exactly one subcommand is required, and the help footer explains where
 * passwords come from and what each exit code means.
 */
#include <csignal>
#include <string>
#include <utility>

#include "cli/Commands.h"
#include "vkr_version.h"

namespace {

// The end of --help, and so of the man page: how passwords come in, and the exit codes.
std::string helpFooter() {
    using namespace vkr::cli;
    const std::pair<int, const char*> codes[] = {
        {ExitOk, "success"},
        {ExitFailure, "the command failed"},
        {ExitUsage, "usage error"},
        {ExitCannotConnect, "no connection to the appliance, or no answer at the address"},
        {ExitIncorrectPassword, "the appliance refused the password"},
        {ExitTimedOut, "the appliance did not answer in time"},
    };
    std::string text =
        "Passwords are read from standard input, never from the command line: one line, "
        "typed without echo on a terminal.\n\nExit status:\n";
    for (const auto& [code, meaning] : codes) {
        text += "  " + std::to_string(code) + "  " + meaning + "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Ignored so that writing to a closed pipe fails as a stream error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"vkrctl: VKR-7200 appliances from the command line"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("vkrctl ") + VKR_VERSION);
    app.footer(helpFooter());
    int exitCode = vkr::cli::ExitOk;
    vkr::cli::addShowCommand(app, exitCode);
    vkr::cli::addSearchCommand(app, exitCode);
    vkr::cli::addUpgradeCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or parse error; its zero result for help or version
        // maps to ExitOk, and anything else maps to ExitUsage.
        const int rc = app.exit(e);
        return rc == 0 ? vkr::cli::ExitOk : vkr::cli::ExitUsage;
    }
    return exitCode;
}
