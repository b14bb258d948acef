// Fakes for the shell's tests: a fleet of appliances behind the scripted
// vendor library, a recording MainView and an executor that runs inline.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FakeVendorLibrary.h"
#include "app/MainView.h"
#include "app/PasswordDialog.h"

namespace vkr::app::testing {

// The scripted library with different details per handle.
class FleetLibrary : public devices::testing::FakeVendorLibrary {
public:
    // One appliance's details, laid over whatever the base fake answers for the same handle; only
    // name, address and mode are replaced.
    struct Appliance {
        std::string name;
        std::uint32_t address = 0;  // network order
        std::int32_t mode = 0;
    };
    // Keyed by handle. A handle missing from the map gets the base fake's answers unchanged, so
    // tests list only the appliances whose details they care about.
    std::map<std::int32_t, Appliance> fleet;

    // The base call runs first, so its status, including any scripted failure, is always what
    // comes back. The name is replaced only on DSC_OK for a known handle.
    std::int32_t getName(std::int32_t handle, char out[DSC_NAME_SIZE]) override {
        const std::int32_t status = FakeVendorLibrary::getName(handle, out);
        // fleet.count is checked before fleet[handle] because operator[] would insert a default
        // Appliance for an unknown handle.
        if (status == DSC_OK && fleet.count(handle)) {
            // Clearing the whole buffer and copying at most DSC_NAME_SIZE - 1 characters leaves
            // the name NUL-terminated even when it is too long. For example, with a size of 16, a
            // 20-character name is cut to 15.
            std::memset(out, 0, DSC_NAME_SIZE);
            std::strncpy(out, fleet[handle].name.c_str(), DSC_NAME_SIZE - 1);
        }
        return status;
    }
    std::int32_t getIfConfig(std::int32_t handle, std::int32_t iface, std::uint32_t* out,
                             devices::InterfaceConfig* config) override {
        const std::int32_t status = FakeVendorLibrary::getIfConfig(handle, iface, out, config);
        if (status == DSC_OK && fleet.count(handle)) {
            // Only the second word is overwritten with the stored address; every other part of
            // config keeps what the base fake wrote.
            config->words[1] = fleet[handle].address;
        }
        return status;
    }
    // Same pattern as getName: the base status is kept, and the mode is swapped in only when that
    // status is DSC_OK for a handle in the fleet.
    std::int32_t getEnvironmentMode(std::int32_t handle, std::int32_t* mode) override {
        const std::int32_t status = FakeVendorLibrary::getEnvironmentMode(handle, mode);
        if (status == DSC_OK && fleet.count(handle)) {
            *mode = fleet[handle].mode;
        }
        return status;
    }
};

// Records what the controller asks of the window, in order.
class RecordingView : public MainView {
public:
    // Every call the controller makes on the window, as short strings in call order, so a test can
    // compare whole sequences.
    std::vector<std::string> events;
    // Text and caption pairs from showMessage; events records only the text.
    std::vector<std::pair<std::string, std::string>> messages;
    bool selectionCommandsEnabled = false;
    // Returned as is by firstSelectedRow; std::nullopt means that no row is selected.
    std::optional<int> selectedRow;
    // The password dialog's answer: 1 OK / 2 Cancel, with the typed text.
    DialogResult passwordResult = DialogResult::Ok;
    // Passed through PasswordDialog::apply together with passwordResult, which decides what ends
    // up in the caller's password.
    std::string passwordTyped;
    // Counts calls to runUpgradePasswordDialog, so a test can check whether a dialog was asked for
    // at all.
    int passwordDialogs = 0;
    // Returned unchanged by chooseFirmwareFile; setting it to std::nullopt makes the fake hand
    // back no file.
    std::optional<std::string> firmwareFile = std::string("/srv/firmware/v300.frm");
    int fileDialogs = 0;

    void setSelectionCommandsEnabled(bool enabled) override {
        selectionCommandsEnabled = enabled;
        events.push_back(enabled ? "enable" : "disable");
    }
    std::optional<int> firstSelectedRow() const override { return selectedRow; }
    void clearRows() override { events.push_back("clearRows"); }
    void insertRow(int index) override { events.push_back("row " + std::to_string(index)); }
    void showBusy(const std::string& caption, const std::string& message) override {
        events.push_back("busy " + caption + "|" + message);
    }
    void hideBusy() override { events.push_back("hideBusy"); }
    void showMessage(const std::string& text, const std::string& caption) override {
        events.push_back("message " + text);
        messages.emplace_back(text, caption);
    }
    // Runs the Upgrade variant of PasswordDialog::apply with the scripted answer and text instead
    // of showing a dialog, then returns that same scripted answer.
    DialogResult runUpgradePasswordDialog(std::string& password) override {
        ++passwordDialogs;
        PasswordDialog::apply(PasswordDialog::Variant::Upgrade, passwordResult,
                              QString::fromStdString(passwordTyped), password);
        return passwordResult;
    }
    std::optional<std::string> chooseFirmwareFile() override {
        ++fileDialogs;
        return firmwareFile;
    }
    void runSearchByIpDialog() override { events.push_back("searchByIpDialog"); }
    void runAboutDialog() override { events.push_back("aboutDialog"); }
    void openUrl(const std::string& url) override { events.push_back("open " + url); }
    void closeMainWindow() override { events.push_back("close"); }
};

// Runs both kinds of work synchronously on the caller's thread, so background work and its UI
// callbacks are finished before the controller call that started them returns.
class InlineExecutor : public Executor {
public:
    void runInBackground(const std::function<void()>& work) override { work(); }
    void runOnUiThread(const std::function<void()>& f) override { f(); }
};

// A search result for a VKR-7200 with this version and MAC.
inline devices::SearchResult result(std::uint32_t version,
                                    std::array<std::uint8_t, 6> mac = {0x00, 0x1b, 0xc5, 0x0a, 0xb0,
                                                                       0x0f}) {
    // The MAC defaults to the one given in the signature when a test passes none.
    return devices::testing::FakeVendorLibrary::makeResult(version, 0xC119, mac);
}

}  // namespace vkr::app::testing
