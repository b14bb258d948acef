// vkrctl's subcommands. Each adds itself to the application and, when it
// runs, stores the process's exit code in exitCode.
#pragma once

#include <CLI/CLI.hpp>

namespace vkr::cli {

// Exit codes shared by every subcommand.
enum ExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitCannotConnect = 3,
    ExitIncorrectPassword = 4,
    ExitTimedOut = 5,
};

void addShowCommand(CLI::App& app, int& exitCode);
void addSearchCommand(CLI::App& app, int& exitCode);
void addUpgradeCommand(CLI::App& app, int& exitCode);

}  // namespace vkr::cli
