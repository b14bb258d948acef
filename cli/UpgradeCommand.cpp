#include "cli/Commands.h"

namespace vkr::cli {

void addUpgradeCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("upgrade", "not built yet");
    cmd->callback([&exitCode] { exitCode = ExitFailure; });
}

}  // namespace vkr::cli
