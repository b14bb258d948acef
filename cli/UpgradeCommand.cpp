/*
 * Implements the upgrade subcommand. It parses the target address, searches for appliances there
 * through the vendor library, picks the record whose address matches (or else the first that
 * answered), and asks for a password only when that record needs one. CLI11 checks that the
 * firmware file exists at parse time, and the exit codes tell apart a bad address, no answer and a
 * failed upgrade.
 */
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/DeviceSearch.h"
#include "devices/StatusText.h"

namespace vkr::cli {

namespace {

// One line from standard input; on a terminal it is asked for and not echoed.
std::string readPassword() {
    std::string password;
    if (isatty(STDIN_FILENO) == 0) {
        std::getline(std::cin, password);
        return password;
    }
    termios saved{};
    // Echo is hidden only if the current settings could be read, and it is restored from that same
    // copy.
    const bool canHide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::cerr << "Password: " << std::flush;
    std::getline(std::cin, password);
    if (canHide) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    std::cerr << '\n';
    return password;
}

int runUpgrade(const std::string& addressText, const std::string& path) {
    // A rejected address exits with ExitUsage before any search is made.
    const auto target = parseUnicastAddress(addressText);
    if (!target) {
        std::cerr << "Not an IPv4 unicast address: " << addressText << '\n';
        return ExitUsage;
    }

    auto library = devices::makeSdkVendorLibrary();
    devices::DeviceTable table{*library};
    StderrMessageSink sink;
    const SearchOutcome outcome = searchDevices(table, *target, sink);
    if (outcome.records.empty()) {
        std::cerr << "No VKR-7200 server answered at " << addressText;
        // The library status is added only when it is not DSC_OK, to explain the empty result.
        if (outcome.status != DSC_OK) {
            std::cerr << " (" << devices::statusText(outcome.status) << ")";
        }
        std::cerr << '\n';
        return ExitCannotConnect;
    }
    // Among several answers, the first is used unless one has exactly the target address.
    devices::DeviceRecord* record = outcome.records.front();
    for (devices::DeviceRecord* candidate : outcome.records) {
        if (candidate->address() == *target) {
            record = candidate;
            break;
        }
    }

    // No prompt is shown when the record needs no password; an empty string is passed instead.
    std::string password = record->upgradeNeedsPassword() ? readPassword() : std::string();
    std::cerr << "Updating Firmware: Please wait..." << std::endl;
    const std::int32_t status = record->loginAndUpgrade(password, path);
    ::explicit_bzero(password.data(), password.size());
    if (status != DSC_OK) {
        std::cerr << "Upgrade failed. (" << devices::statusText(status) << ")\n";
        return ExitFailure;
    }
    std::cout << "Upgrade completed successfully.\n";
    return ExitOk;
}

}  // namespace

void addUpgradeCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("upgrade",
                                   "Upload a firmware image (*.frm) to the appliance at ADDRESS");
    // Shared pointers keep the bound strings alive for CLI11 after this function returns.
    auto address = std::make_shared<std::string>();
    auto path = std::make_shared<std::string>();
    cmd->add_option("ADDRESS", *address, "The appliance's IPv4 address")->required();
    cmd->add_option("FILE", *path, "The firmware image")->required()->check(CLI::ExistingFile);
    cmd->callback([&exitCode, address, path] { exitCode = runUpgrade(*address, *path); });
}

}  // namespace vkr::cli
