// The logic behind the Configuration window: opening a configuration
// (firmware check, password, connect), filling the window from the appliance,
// the clicks on its pages, Save in its fixed order, Cancel and closing.
//
// Runs on the user-interface thread. The session's callbacks arrive on its
// own threads and are posted on to the user-interface thread, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigConnection.h"
#include "config/ConfigView.h"
#include "config/DebugReport.h"
#include "config/ShellPort.h"
#include "devices/DeviceTable.h"
#include "devices/VendorLibrary.h"

namespace vkr::config {

inline constexpr std::uint32_t kMinimumFirmware = 260;
inline constexpr std::size_t kMaxPasswordChars = 15;
// What the record's 41-byte hostname buffer holds.
inline constexpr std::size_t kMaxHostnameChars = devices::kHostnameSize - 1;
// What the report takes of the time text.
inline constexpr std::size_t kMaxTimeChars = 31;
inline constexpr std::chrono::milliseconds kCommitDelay{1000};
// Debug lines received but not yet shown. When the window falls this far
// behind, the session's receive thread waits for it, so the appliance is
// slowed down by the connection instead of lines piling up unbounded.
inline constexpr std::size_t kMaxPendingDebugLines = 250;

class ConfigWorkflow : public ConfigViewListener, public protocol::SessionListener {
public:
    ConfigWorkflow(ConfigView& view, ShellPort& shell, ConfigConnection& connection,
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

    // SessionListener: called on the session's threads; each posts its work.
    void onLoginAccepted() override;
    void onLoginRefused() override;
    void onConnectTimeout() override;
    void onSettingsReport(const protocol::SettingsReport& report) override;
    void onPasswordStatus(bool passwordSet) override;
    void onTimeStatus(std::uint8_t kind, const std::string& text) override;
    void onDebugText(const std::string& line) override;
    void onConnectionLost() override;

private:
    struct Failure {
        std::string setting;
        std::string reason;
    };

    template <typename F>
    void postFromSession(F&& f);

    void applySettingsReport(const protocol::SettingsReport& report);
    void setAddressFieldsEnabled(bool enabled);
    bool validateBeforeSave(std::string& problem, std::string& caption) const;
    void applySettings();
    void finishSave();
    void protocolSent(const char* setting, bool sent);
    // Lets a receive thread that waits for room among the pending debug
    // lines go, so that the session can be joined; then starts a new session
    // generation: later callbacks of the old one and its waiting lines are dropped.
    void releaseDebugWaiters();
    void newGeneration();
    void drainDebugLines();
    void drainStatus();

    ConfigView& view_;
    ShellPort& shell_;
    ConfigConnection& connection_;
    devices::VendorLibrary& library_;
    DebugReportWriter reportWriter_;

    devices::DeviceRecord* currentDevice_ = nullptr;
    bool open_ = false;
    bool saving_ = false;
    bool connectionLost_ = false;
    std::vector<Failure> failures_;
    std::vector<std::string> sentProtocolSettings_;

    // Callbacks of a session that has since been closed are dropped.
    std::atomic<unsigned> generation_{0};
    // The appliance says once per login whether a password is set; a peer
    // that repeats it gets one message box per session, not one per frame.
    std::atomic<bool> passwordStatusPosted_{false};
    // Time status and settings report waiting for the window: only the latest
    // of each (and the last label a time status chose) is shown, so a peer
    // that floods them costs one post, not one per frame.
    std::mutex statusMutex_;
    std::optional<protocol::SettingsReport> pendingReport_;
    std::optional<TimeLabel> pendingTimeLabel_;
    std::optional<std::string> pendingTimeText_;
    bool statusDrainPosted_ = false;
    // Debug lines that arrived while a drain was already posted; that one
    // post takes them all, in order, so a flood costs one post per batch.
    std::mutex debugMutex_;
    std::condition_variable debugRoom_;
    std::vector<std::string> pendingDebug_;
    bool debugDrainPosted_ = false;
    bool debugReleased_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vkr::config
