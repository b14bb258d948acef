#include "config/ConfigWorkflow.h"

#include <string.h>

#include <cstdio>
#include <utility>

#include "config/AddressText.h"
#include "devices/StatusText.h"
#include "protocol/Frame.h"

namespace vkr::config {

namespace {

// Text that held a password: wiped before its memory goes back to the heap.
struct SecretText {
    std::string text;
    ~SecretText() { ::explicit_bzero(text.data(), text.size()); }
};

const char* const kFirmwareMessage =
    "The firmware version on the server is not supported by this utility.\nPlease update the "
    "firmware.";
const char* const kConnectionLost = "connection lost";

std::string unsignedText(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}

}  // namespace

ConfigWorkflow::ConfigWorkflow(ConfigView& view, ShellPort& shell, ConfigConnection& connection,
                               devices::VendorLibrary& library,
                               std::filesystem::path reportDirectory)
    : view_(view),
      shell_(shell),
      connection_(connection),
      library_(library),
      reportWriter_(std::move(reportDirectory)) {
    view_.subscribe(this);
    connection_.setListener(this);
}

ConfigWorkflow::~ConfigWorkflow() {
    connection_.setListener(nullptr);
    // Joins the session's threads: no callback runs once this returns.
    releaseDebugWaiters();
    connection_.closeSession();
    // The view may already be gone at program exit; it is not touched here.
}

template <typename F>
void ConfigWorkflow::postFromSession(F&& f) {
    const unsigned generation = generation_.load();
    shell_.post([this, alive = std::weak_ptr<int>(alive_), generation, f = std::forward<F>(f)] {
        if (alive.expired() || generation != generation_.load()) {
            return;
        }
        f();
    });
}

// --- opening ----------------------------------------------------------------

void ConfigWorkflow::openConfiguration(devices::DeviceRecord* record) {
    if (record == nullptr) {
        return;
    }
    currentDevice_ = record;
    if (record->softwareVersion() < kMinimumFirmware) {
        shell_.showMessage(kFirmwareMessage, "Error");
        return;
    }
    SecretText password;
    if (shell_.runPasswordDialog(password.text) == 2) {
        return;
    }
    connection_.setPassword(password.text);

    shell_.showBusy("Connecting to server", "Connecting...");
    const std::string host = protocol::formatAddress(record->address());
    // A refused login leaves its connection open; end it before callbacks of
    // the new one can be told apart from its.
    endSession();
    connectionLost_ = false;
    switch (connection_.connectSession(host)) {
        case protocol::ConnectResult::Connected:
            return;
        case protocol::ConnectResult::ResolveFailed:
            shell_.showMessage("Unable to connect to server", "Error");
            break;
        case protocol::ConnectResult::ConnectFailed:
            break;
    }
    shell_.hideBusy();
    shell_.showMessage("Unable to connect to server.", "Error");
}

void ConfigWorkflow::fillConfiguration() {
    shell_.hideBusy();
    if (currentDevice_ == nullptr) {
        return;
    }
    const auto& record = *currentDevice_;
    view_.showWindow();
    shell_.setMainWindowEnabled(false);
    open_ = true;

    const bool dhcp = record.dhcpEnabled() != 0;
    view_.setChecked(Control::dhcpCheckBox, dhcp);
    setAddressFieldsEnabled(!dhcp);
    view_.setText(Control::ipAddressField, protocol::formatAddress(record.address()));
    view_.setText(Control::netmaskField, protocol::formatAddress(record.netmask()));
    view_.setText(Control::gatewayField, protocol::formatAddress(record.gateway()));
    view_.setText(Control::hostnameField, record.hostname());
    {
        const SecretText current{connection_.password()};
        view_.setText(Control::passwordField, current.text);
    }
    view_.setText(Control::confirmField, "");
    view_.setText(Control::debugTextField, "");
}

// --- the session's callbacks ---------------------------------------------------

void ConfigWorkflow::onLoginAccepted() {
    postFromSession([this] { fillConfiguration(); });
}

void ConfigWorkflow::onLoginRefused() {
    postFromSession([this] {
        shell_.hideBusy();
        shell_.showMessage("Incorrect password", "Login");
    });
}

void ConfigWorkflow::onConnectTimeout() {
    postFromSession([this] {
        shell_.hideBusy();
        shell_.showMessage("Connection timed out.", "Connection");
    });
}

void ConfigWorkflow::onSettingsReport(const protocol::SettingsReport& report) {
    {
        std::lock_guard lock(statusMutex_);
        pendingReport_ = report;
        if (std::exchange(statusDrainPosted_, true)) {
            return;
        }
    }
    postFromSession([this] { drainStatus(); });
}

void ConfigWorkflow::onPasswordStatus(bool passwordSet) {
    if (passwordStatusPosted_.exchange(true)) {
        return;
    }
    postFromSession([this, passwordSet] {
        shell_.showMessage(passwordSet ? "Password set" : "Password not set", "");
    });
}

void ConfigWorkflow::onTimeStatus(std::uint8_t kind, const std::string& text) {
    {
        std::lock_guard lock(statusMutex_);
        if (kind == static_cast<std::uint8_t>(protocol::TimeKind::Current)) {
            pendingTimeLabel_ = TimeLabel::currentTime;
        } else if (kind == static_cast<std::uint8_t>(protocol::TimeKind::LastContact)) {
            pendingTimeLabel_ = TimeLabel::lastContact;
        }
        pendingTimeText_ = text;
        if (std::exchange(statusDrainPosted_, true)) {
            return;
        }
    }
    postFromSession([this] { drainStatus(); });
}

void ConfigWorkflow::drainStatus() {
    std::optional<protocol::SettingsReport> report;
    std::optional<TimeLabel> label;
    std::optional<std::string> text;
    {
        std::lock_guard lock(statusMutex_);
        report.swap(pendingReport_);
        label.swap(pendingTimeLabel_);
        text.swap(pendingTimeText_);
        statusDrainPosted_ = false;
    }
    if (report) {
        applySettingsReport(*report);
    }
    if (label) {
        view_.showTimeLabel(*label);
    }
    if (text) {
        view_.setText(Control::timeField, *text);
    }
}

void ConfigWorkflow::onDebugText(const std::string& line) {
    {
        std::unique_lock lock(debugMutex_);
        debugRoom_.wait(lock, [this] {
            return pendingDebug_.size() < kMaxPendingDebugLines || debugReleased_;
        });
        if (debugReleased_) {
            return;  // the session is being closed; its lines go with it
        }
        pendingDebug_.push_back(line);
        if (debugDrainPosted_) {
            return;
        }
        debugDrainPosted_ = true;
    }
    postFromSession([this] { drainDebugLines(); });
}

void ConfigWorkflow::drainDebugLines() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(debugMutex_);
        batch.swap(pendingDebug_);
        debugDrainPosted_ = false;
    }
    debugRoom_.notify_all();
    if (!batch.empty()) {
        view_.appendDebugLines(batch);
    }
}

void ConfigWorkflow::releaseDebugWaiters() {
    {
        std::lock_guard lock(debugMutex_);
        debugReleased_ = true;
    }
    debugRoom_.notify_all();
}

void ConfigWorkflow::newGeneration() {
    ++generation_;
    passwordStatusPosted_ = false;
    {
        std::lock_guard lock(statusMutex_);
        pendingReport_.reset();
        pendingTimeLabel_.reset();
        pendingTimeText_.reset();
        statusDrainPosted_ = false;
    }
    // The session's threads are joined by now; a drain already posted for
    // the old generation will be dropped, so the next line must post anew.
    std::lock_guard lock(debugMutex_);
    pendingDebug_.clear();
    debugDrainPosted_ = false;
    debugReleased_ = false;
}

void ConfigWorkflow::endSession() {
    releaseDebugWaiters();
    connection_.closeSession();
    newGeneration();
}

void ConfigWorkflow::onConnectionLost() {
    postFromSession([this] { connectionLost_ = true; });
}

void ConfigWorkflow::applySettingsReport(const protocol::SettingsReport& report) {
    view_.setChecked(Control::debugCheckBox, report.debug == 1);
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        view_.setText(broadcastAddressField(i),
                      protocol::formatAddress(report.broadcastAddresses[i]));
    }
    view_.setText(Control::frequencyField, unsignedText(report.broadcastInterval));
    setSyslogEnabled(report.syslogServer != 0);
    view_.setText(Control::syslogServerField, protocol::formatAddress(report.syslogServer));
    if (currentDevice_ != nullptr) {
        currentDevice_->setSerialNumber(report.serialNumber);
    }
    view_.setText(Control::serialField, unsignedText(report.serialNumber));
}

// --- clicks -------------------------------------------------------------------

void ConfigWorkflow::setAddressFieldsEnabled(bool enabled) {
    view_.setEnabled(Control::ipAddressField, enabled);
    view_.setEnabled(Control::netmaskField, enabled);
    view_.setEnabled(Control::gatewayField, enabled);
}

void ConfigWorkflow::notifyDhcpClicked() {
    setAddressFieldsEnabled(!view_.isChecked(Control::dhcpCheckBox));
}

void ConfigWorkflow::notifySyslogClicked() {
    setSyslogEnabled(view_.isChecked(Control::syslogCheckBox));
}

void ConfigWorkflow::setSyslogEnabled(bool on) {
    view_.setChecked(Control::syslogCheckBox, on);
    view_.setEnabled(Control::syslogServerField, on);
}

void ConfigWorkflow::exportDebugReport() {
    if (currentDevice_ == nullptr) {
        return;
    }
    DebugReport report;
    report.softwareVersion = currentDevice_->softwareVersion();
    report.hostname = currentDevice_->hostname();
    report.serialNumber = currentDevice_->serialNumber();
    report.currentTime = view_.text(Control::timeField).substr(0, kMaxTimeChars);
    report.debugInfo = view_.text(Control::debugTextField);
    if (!reportWriter_.write(report)) {
        shell_.showMessage(reportWriter_.lastError(), "Error");
    }
}

// --- Save -----------------------------------------------------------------------

bool ConfigWorkflow::validateBeforeSave(std::string& problem, std::string& caption) const {
    caption = "Error";
    auto checkAddress = [&](Control control, const char* name) {
        const std::string text = view_.text(control);
        if (!text.empty() && !parseDottedQuad(text)) {
            problem =
                std::string("The ") + name + " \"" + text +
                "\" is not a valid IPv4 address (four numbers from 0 to 255 separated by dots).";
            return false;
        }
        return true;
    };
    if (!view_.isChecked(Control::dhcpCheckBox)) {
        // Without DHCP an empty address or netmask would leave the appliance unreachable.
        // (A record without an interface configuration sends neither.)
        for (const auto& [control, name] : {std::pair{Control::ipAddressField, "IP address"},
                                            std::pair{Control::netmaskField, "subnet mask"}}) {
            const std::string text = view_.text(control);
            if (currentDevice_->interfaceConfig() != nullptr &&
                (text.empty() || parseDottedQuad(text) == 0u)) {
                problem = std::string("The ") + name + " must be set when DHCP is off.";
                return false;
            }
        }
        if (!checkAddress(Control::ipAddressField, "IP address") ||
            !checkAddress(Control::netmaskField, "subnet mask") ||
            !checkAddress(Control::gatewayField, "gateway")) {
            return false;
        }
    }
    if (view_.text(Control::hostnameField).size() > kMaxHostnameChars) {
        problem = "The hostname is longer than 40 characters.";
        return false;
    }
    if (!parseInterval(view_.text(Control::frequencyField))) {
        problem = "The broadcast frequency must be a number of seconds from 0 to 65535.";
        return false;
    }
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        if (!checkAddress(broadcastAddressField(i), "broadcast address")) {
            return false;
        }
    }
    if (view_.isChecked(Control::syslogCheckBox) &&
        !checkAddress(Control::syslogServerField, "syslog server")) {
        return false;
    }
    const SecretText newPassword{view_.text(Control::passwordField)};
    const SecretText current{connection_.password()};
    if (newPassword.text != current.text && newPassword.text.size() > kMaxPasswordChars) {
        problem = "The new password is longer than 15 characters.";
        caption = "Password";
        return false;
    }
    return true;
}

void ConfigWorkflow::saveConfiguration() {
    if (currentDevice_ == nullptr || !open_ || saving_) {
        return;
    }
    saving_ = true;
    std::string problem;
    std::string caption;
    if (!validateBeforeSave(problem, caption)) {
        shell_.showMessage(problem, caption);
        saving_ = false;
        return;
    }
    const std::int32_t h = currentDevice_->handle();
    const SecretText current{connection_.password()};
    if (library_.login(h, "") != DSC_OK && library_.login(h, current.text.c_str()) != DSC_OK) {
        shell_.showMessage("Error saving settings.", "Error");
        saving_ = false;
        return;
    }
    applySettings();
    library_.logout(h);
    // The appliance needs a moment after the library's changes before the commit.
    shell_.postDelayed(kCommitDelay, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) {
            finishSave();
        }
    });
}

void ConfigWorkflow::protocolSent(const char* setting, bool sent) {
    if (sent && !connectionLost_) {
        sentProtocolSettings_.emplace_back(setting);
    } else {
        failures_.push_back({setting, kConnectionLost});
    }
}

void ConfigWorkflow::applySettings() {
    auto& record = *currentDevice_;
    failures_.clear();
    sentProtocolSettings_.clear();
    auto libraryResult = [&](const char* setting) {
        const std::int32_t status = record.lastSetStatus();
        if (status != DSC_OK) {
            failures_.push_back({setting, devices::statusText(status)});
        }
    };
    auto address = [&](Control control) {
        const std::string text = view_.text(control);
        return text.empty() ? 0u : parseDottedQuad(text).value_or(0);
    };

    protocolSent("Debug",
                 connection_.sendSetDebug(view_.isChecked(Control::debugCheckBox) ? 1 : 0));

    const bool dhcp = view_.isChecked(Control::dhcpCheckBox);
    record.setDhcp(dhcp ? 1 : 0);
    libraryResult("DHCP");
    if (!dhcp) {
        record.setAddress(address(Control::ipAddressField));
        libraryResult("IP Address");
        record.setNetmask(address(Control::netmaskField));
        libraryResult("Subnet Mask");
        record.setGateway(address(Control::gatewayField));
        libraryResult("Gateway");
    }
    record.setHostname(view_.text(Control::hostnameField));
    libraryResult("Hostname");

    protocolSent("Broadcast Frequency",
                 connection_.sendSetBroadcastInterval(
                     parseInterval(view_.text(Control::frequencyField)).value_or(0)));

    std::array<std::uint32_t, protocol::kBroadcastAddressCount> addresses{};
    unsigned count = 0;
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        addresses[i] = address(broadcastAddressField(i));
        if (addresses[i] != 0) {
            ++count;
        }
    }
    protocolSent("Broadcast Addresses", connection_.sendSetBroadcastAddresses(count, addresses));

    const std::uint32_t syslog =
        view_.isChecked(Control::syslogCheckBox) ? address(Control::syslogServerField) : 0;
    protocolSent("Syslog Server", connection_.sendSetSyslogServer(syslog));

    const SecretText newPassword{view_.text(Control::passwordField)};
    const SecretText current{connection_.password()};
    if (newPassword.text != current.text) {
        const SecretText confirm{view_.text(Control::confirmField)};
        if (newPassword.text == confirm.text) {
            const bool sent = connection_.sendSetPassword(newPassword.text);
            protocolSent("Password", sent);
            if (sent) {
                connection_.setPassword(newPassword.text);
            }
        } else {
            shell_.showMessage("Passwords do not match. Ignoring...", "Password match");
        }
    }
}

void ConfigWorkflow::finishSave() {
    const bool committed = connection_.sendCommit() && !connectionLost_;
    if (!committed) {
        // What was sent waits on the appliance for a commit that never came.
        for (const auto& setting : sentProtocolSettings_) {
            failures_.push_back({setting, kConnectionLost});
        }
        failures_.push_back({"Commit", kConnectionLost});
    }
    if (failures_.empty()) {
        shell_.showMessage("Settings saved successfully.", "Saved");
    } else {
        std::string text = "These settings were not applied:";
        for (const auto& failure : failures_) {
            text += "\n" + failure.setting + " (" + failure.reason + ")";
        }
        shell_.showMessage(text, "Error");
    }
    saving_ = false;
    closeConfiguration();
}

// --- closing --------------------------------------------------------------------

void ConfigWorkflow::notifyCancel() {
    if (saving_) {
        return;  // the commit is on its way; Save closes the window itself
    }
    closeConfiguration();
}

void ConfigWorkflow::notifyClose() {
    notifyCancel();
}

void ConfigWorkflow::closeConfiguration() {
    connection_.clearPassword();
    endSession();
    view_.hideWindow();
    open_ = false;
    shell_.setMainWindowEnabled(true);
    shell_.focusMainWindow();
}

}  // namespace vkr::config
