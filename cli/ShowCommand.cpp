#include "cli/Commands.h"

namespace vkr::cli {

void addShowCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("show", "not built yet");
    cmd->callback([&exitCode] { exitCode = ExitFailure; });
}

}  // namespace vkr::cli
