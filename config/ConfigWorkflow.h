// The logic behind the Configuration window: opening a configuration
// (firmware check, password, connect), filling the window from the appliance,
// the clicks on its pages, Save in its fixed order, Cancel and closing.
//
// Runs on the user-interface thread only. The session's callbacks reach it
// through a SessionMailbox, which hands them over on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigView.h"
#include "config/DebugReport.h"
#include "config/SessionMailbox.h"
#include "config/ShellPort.h"
#include "devices/DeviceTable.h"
#include "devices/VendorLibrary.h"
#include "protocol/ConfigSession.h"

namespace vkr::config {

inline constexpr std::uint32_t kMinimumFirmware = 260;
inline constexpr std::size_t kMaxPasswordChars = 15;
// What the record's 41-byte hostname buffer holds.
inline constexpr std::size_t kMaxHostnameChars = devices::kHostnameSize - 1;
// What the report takes of the time text.
inline constexpr std::size_t kMaxTimeChars = 31;
inline constexpr std::chrono::milliseconds kCommitDelay{1000};

class ConfigWorkflow : public ConfigViewListener, private SessionMailbox::Receiver {
public:
    ConfigWorkflow(ConfigView& view, ShellPort& shell, protocol::ConfigConnection& connection,
                   devices::VendorLibrary& library, std::filesystem::path reportDirectory = ".");
    ~ConfigWorkflow() override;

    ConfigWorkflow(const ConfigWorkflow&) = delete;
    ConfigWorkflow& operator=(const ConfigWorkflow&) = delete;

    void openConfiguration(devices::DeviceRecord* record);
    void fillConfiguration();
    void saveConfiguration();
    void closeConfiguration();
    void setSyslogEnabled(bool on);
    void exportDebugReport();
    // Ends the session (joining its threads) without touching the window.
    void endSession();

    devices::DeviceRecord* currentDevice() const { return currentDevice_; }
    bool isOpen() const { return open_; }
    // True from the start of a Save until its commit has gone out.
    bool isSaving() const { return saving_; }

    // ConfigViewListener
    void notifySave() override { saveConfiguration(); }
    void notifyCancel() override;
    void notifyClose() override;
    void notifyDhcpClicked() override;
    void notifySyslogClicked() override;
    void notifySaveToFile() override { exportDebugReport(); }

private:
    struct Failure {
        std::string setting;
        std::string reason;
    };

    // SessionMailbox::Receiver: what the session said, handed over on this thread.
    void onLoginAccepted() override { fillConfiguration(); }
    void onLoginRefused() override;
    void onConnectTimeout() override;
    void onConnectionLost() override { connectionLost_ = true; }
    void onPasswordStatus(bool passwordSet) override;
    void onStatus(const SessionStatus& status) override;
    void onDebugLines(const std::vector<std::string>& lines) override;

    void applySettingsReport(const protocol::SettingsReport& report);
    void setAddressFieldsEnabled(bool enabled);
    bool validateBeforeSave(std::string& problem, std::string& caption) const;
    void applySettings();
    void finishSave();
    void protocolSent(const char* setting, bool sent);

    ConfigView& view_;
    ShellPort& shell_;
    protocol::ConfigConnection& connection_;
    devices::VendorLibrary& library_;
    DebugReportWriter reportWriter_;
    SessionMailbox mailbox_{shell_, *this};

    devices::DeviceRecord* currentDevice_ = nullptr;
    bool open_ = false;
    bool saving_ = false;
    bool connectionLost_ = false;
    std::vector<Failure> failures_;
    std::vector<std::string> sentProtocolSettings_;
};

}  // namespace vkr::config
