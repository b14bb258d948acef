// The main window's command logic: searches, selection-bound commands, the
// Upgrade command, Exit, Support and About. It knows the window only through
// MainView, so it runs in tests without any window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/CommandId.h"
#include "app/MainView.h"

namespace vkr::devices {
class DeviceRecord;
class DeviceTable;
}  // namespace vkr::devices

namespace vkr::app {

inline constexpr const char* kSupportUrl = "https://support.vkr7200.example/";

class ShellController {
public:
    using OpenConfiguration = std::function<void(devices::DeviceRecord&)>;

    ShellController(MainView& view, devices::DeviceTable& table, Executor& executor,
                    OpenConfiguration openConfiguration);

    // One menu or toolbar command; unknown ids (203 among them) do nothing.
    void dispatch(CommandId id);

    void runBroadcastSearch();
    // The Search by IP dialog's OK with the typed text (at most 63 characters
    // are looked at); a text that is no address searches by broadcast.
    void runAddressSearch(const std::string& text);

    // A selection was added to the list.
    void onRowsSelected();
    // A click anywhere in the list, rows or empty space.
    void onListClicked();
    void onDoubleClicked();

    // True while a search or an upgrade runs: the main window must not close.
    bool busy() const { return busy_; }
    // Empties the device table (detaching every appliance) before exit.
    void shutdown();

    const std::string& upgradePassword() const { return upgradePassword_; }

private:
    void runSearch(std::uint32_t target, const char* caption);
    devices::DeviceRecord* selectedDevice() const;
    void openSelectedConfiguration();
    void upgradeSelected();

    MainView& view_;
    devices::DeviceTable& table_;
    Executor& executor_;
    OpenConfiguration openConfiguration_;
    std::string upgradePassword_;
    bool busy_ = false;
};

}  // namespace vkr::app
