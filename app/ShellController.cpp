/*
 * Turns commands and list events into work on the device table, reaching the window only through
 * MainView and threads only through Executor. Searches and upgrades run the table's blocking calls
 * in executor_.runInBackground while a BusyScope holds busy_ set; dispatch and double clicks are
 * ignored during that time. Failures found on the worker thread go through UiThreadSink, so each
 * message box opens on the user-interface thread. Selection-bound commands resolve the first
 * selected row to a DeviceRecord through the table and do nothing when there is none.
 */
#include "app/ShellController.h"

#include <arpa/inet.h>

#include <optional>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/MessageSink.h"
#include "devices/StatusText.h"

namespace vkr::app {

namespace {

// The search-address buffer held 64 bytes.
constexpr std::size_t kMaxAddressText = 63;

// Failures reported by the work on the worker thread reach the operator on
// the user-interface thread, one box after the other, in the order reported.
class UiThreadSink : public devices::MessageSink {
public:
    UiThreadSink(Executor& executor, MainView& view) : executor_(executor), view_(view) {}
    void showMessage(const std::string& text, const std::string& caption) override {
        // Captures text and caption by reference, which holds only because runOnUiThread waits
        // until the box is done (QtExecutor runs it blocking-queued, or directly when already on
        // that thread); that wait also keeps the boxes in the order reported.
        executor_.runOnUiThread([&] { view_.showMessage(text, caption); });
    }

private:
    Executor& executor_;
    MainView& view_;
};

// Sets the flag for exactly its own lifetime, so busy_ drops on every way out of the scope,
// exceptions included.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

}  // namespace

ShellController::ShellController(MainView& view, devices::DeviceTable& table, Executor& executor,
                                 OpenConfiguration openConfiguration)
    : view_(view),
      table_(table),
      executor_(executor),
      openConfiguration_(std::move(openConfiguration)) {}

void ShellController::dispatch(CommandId id) {
    if (busy_) {
        return;
    }
    switch (id) {
        case CommandId::BroadcastSearch:
        case CommandId::ToolbarSearch:
            runBroadcastSearch();
            break;
        case CommandId::SearchByIp:
            view_.runSearchByIpDialog();
            break;
        case CommandId::Exit:
            view_.closeMainWindow();
            break;
        case CommandId::Configuration:
        case CommandId::ToolbarConfiguration:
            openSelectedConfiguration();
            break;
        case CommandId::Upgrade:
        case CommandId::ToolbarUpgrade:
            upgradeSelected();
            break;
        case CommandId::Support:
            view_.openUrl(kSupportUrl);
            break;
        case CommandId::About:
            view_.runAboutDialog();
            break;
        case CommandId::ToolbarHelp:
            break;
    }
}

void ShellController::runBroadcastSearch() {
    runSearch(devices::kBroadcastTarget, "Broadcast");
}

void ShellController::runAddressSearch(const std::string& text) {
    // At most 63 bytes reach inet_addr, whatever the caller passed; inet_addr also accepts short
    // forms such as "10.1", unlike base::parseIpv4.
    const std::string address = text.substr(0, kMaxAddressText);
    runSearch(::inet_addr(address.c_str()), "IP Search");
}

void ShellController::runSearch(std::uint32_t target, const char* caption) {
    BusyScope busy(busy_);
    view_.showBusy(caption, "Searching...");
    // The rows go before the records do, so that the list never asks for a
    // record that the worker is destroying.
    view_.clearRows();
    UiThreadSink sink(executor_, view_);
    std::vector<std::size_t> rows;
    // rows is written on the worker and read only after runInBackground has returned, so it needs
    // no lock.
    executor_.runInBackground([&] {
        table_.clear();
        const std::int32_t status = table_.enumerate(target);
        if (table_.noneFound(status)) {
            sink.showMessage("No VKR-7200 servers found", "Information");
        }
        rows = table_.fetchAllDetails(sink);
    });
    view_.insertRows(std::vector<int>(rows.begin(), rows.end()));
    view_.hideBusy();
}

devices::DeviceRecord* ShellController::selectedDevice() const {
    const std::optional<int> row = view_.firstSelectedRow();
    return row ? table_.lookup(*row) : nullptr;
}

void ShellController::onRowsSelected() {
    view_.setSelectionCommandsEnabled(selectedDevice() != nullptr);
}

void ShellController::onListClicked() {
    if (!view_.firstSelectedRow()) {
        view_.setSelectionCommandsEnabled(false);
    }
}

void ShellController::onDoubleClicked() {
    if (!busy_) {
        openSelectedConfiguration();
    }
}

void ShellController::openSelectedConfiguration() {
    if (devices::DeviceRecord* record = selectedDevice(); record && openConfiguration_) {
        openConfiguration_(*record);
    }
}

void ShellController::upgradeSelected() {
    devices::DeviceRecord* record = selectedDevice();
    if (!record) {
        return;
    }
    // A password from an earlier upgrade stays in upgradePassword_ and is handed to the dialog as
    // its buffer; a device that needs none clears it.
    if (!record->upgradeNeedsPassword()) {
        upgradePassword_.clear();
    } else if (view_.runUpgradePasswordDialog(upgradePassword_) != DialogResult::Ok) {
        return;
    }
    const std::optional<std::string> path = view_.chooseFirmwareFile();
    if (!path) {
        return;
    }

    BusyScope busy(busy_);
    view_.showBusy("Updating Firmware", "Please wait...");
    // Stays DSC_E_FAIL unless the worker stores the login-and-upgrade status.
    std::int32_t status = DSC_E_FAIL;
    executor_.runInBackground([&] { status = record->loginAndUpgrade(upgradePassword_, *path); });
    view_.hideBusy();

    if (status == DSC_OK) {
        view_.showMessage("Upgrade completed successfully.", "Upgrade complete");
    } else {
        view_.showMessage(std::string("Upgrade failed. (") + devices::statusText(status) + ")",
                          "Error");
    }
}

void ShellController::shutdown() {
    // Same order as in runSearch: the list lets go of its rows before the records go.
    view_.clearRows();
    table_.clear();
}

}  // namespace vkr::app
