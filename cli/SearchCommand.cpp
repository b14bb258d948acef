#include "cli/Commands.h"

namespace vkr::cli {

void addSearchCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("search", "not built yet");
    cmd->callback([&exitCode] { exitCode = ExitFailure; });
}

}  // namespace vkr::cli
