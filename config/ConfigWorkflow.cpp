/*
 * Runs the appliance Configuration window from opening to closing. openConfiguration checks the
 * firmware, asks for the password and starts a session, whose callbacks are routed through
 * mailbox_; fillConfiguration and onStatus then fill the window from the device record and the
 * settings report. Save validates the fields, applies the interface settings through the vendor
 * library and sends the rest as protocol set commands, then commits after kCommitDelay in
 * finishSave, lists what failed and closes. These steps share currentDevice_, open_, saving_,
 * connectionLost_ and the failure lists, and endSession runs before each new session and again at
 * close.
 */
#include "config/ConfigWorkflow.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/Ipv4.h"
#include "base/Secret.h"
#include "config/AddressText.h"
#include "devices/StatusText.h"

namespace vkr::config {

namespace {

using base::formatIpv4;
using base::parseIpv4;
using base::SecretString;

// Shown when the record's softwareVersion is below kMinimumFirmware; no password is asked for and
// no connection is made.
const char* const kFirmwareMessage =
    "The firmware version on the server is not supported by this utility.\nPlease update the "
    "firmware.";
// The reason given for a setting that did not go out, or that went out but was never committed.
const char* const kConnectionLost = "connection lost";

// Formats the value with %u; sixteen bytes hold the largest 32-bit value (ten digits) and the
// terminator.
std::string unsignedText(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}

}  // namespace

// Subscribes to the view's clicks and sends the session's callbacks to mailbox_, never straight to
// this object.
ConfigWorkflow::ConfigWorkflow(ConfigView& view, ShellPort& shell,
                               protocol::ConfigConnection& connection,
                               devices::VendorLibrary& library,
                               std::filesystem::path reportDirectory)
    : view_(view),
      shell_(shell),
      connection_(connection),
      library_(library),
      reportWriter_(std::move(reportDirectory)) {
    view_.subscribe(this);
    connection_.setListener(&mailbox_);
}

// The order matters: the listener is detached first, the mailbox is released next, and only then
// is the session closed.
ConfigWorkflow::~ConfigWorkflow() {
    connection_.setListener(nullptr);
    // Joins the session's threads: no callback runs once this returns.
    mailbox_.release();
    connection_.closeSession();
    // The view may already be gone at program exit; it is not touched here.
}

// --- opening ----------------------------------------------------------------

void ConfigWorkflow::openConfiguration(devices::DeviceRecord* record) {
    if (record == nullptr) {
        return;
    }
    // Kept even when the firmware check or the password dialog ends the open early.
    currentDevice_ = record;
    if (record->softwareVersion() < kMinimumFirmware) {
        shell_.showMessage(kFirmwareMessage, "Error");
        return;
    }
    // A cancelled dialog ends the open before anything is connected.
    const std::optional<SecretString> password = shell_.runPasswordDialog();
    if (!password) {
        return;
    }
    // The connection holds the password from here on; fillConfiguration, validation and Save all
    // read it back from the connection.
    connection_.setPassword(password->str());

    shell_.showBusy("Connecting to server", "Connecting...");
    const std::string host = formatIpv4(record->address());
    // A refused login leaves its connection open; end it before callbacks of
    // the new one can be told apart from its.
    endSession();
    // Reset so that a loss on an earlier session cannot mark the new session's settings as lost.
    connectionLost_ = false;
    switch (connection_.connectSession(host)) {
        case protocol::ConnectResult::Connected:
            // The busy indicator stays up; fillConfiguration or the refusal and timeout handlers
            // hide it.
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

// Disables the main window while the Configuration window is open, and sets open_, which
// saveConfiguration requires.
void ConfigWorkflow::fillConfiguration() {
    shell_.hideBusy();
    if (currentDevice_ == nullptr) {
        return;
    }
    const auto& record = *currentDevice_;
    view_.showWindow();
    shell_.setMainWindowEnabled(false);
    open_ = true;

    // Any nonzero DHCP value counts as enabled, which greys out the three address fields.
    const bool dhcp = record.dhcpEnabled() != 0;
    view_.setChecked(Control::dhcpCheckBox, dhcp);
    setAddressFieldsEnabled(!dhcp);
    view_.setText(Control::ipAddressField, formatIpv4(record.address()));
    view_.setText(Control::netmaskField, formatIpv4(record.netmask()));
    view_.setText(Control::gatewayField, formatIpv4(record.gateway()));
    view_.setText(Control::hostnameField, record.hostname());
    // Prefilled with the current password, so an untouched field equals it at Save and no password
    // change is sent.
    view_.setText(Control::passwordField, SecretString(connection_.password()).str());
    // The confirm field and the debug text are cleared of whatever an earlier session left.
    view_.setText(Control::confirmField, "");
    view_.setText(Control::debugTextField, "");
}

// --- what the session said ---------------------------------------------------

void ConfigWorkflow::onLoginRefused() {
    shell_.hideBusy();
    shell_.showMessage("Incorrect password", "Login");
}

void ConfigWorkflow::onConnectTimeout() {
    shell_.hideBusy();
    shell_.showMessage("Connection timed out.", "Connection");
}

void ConfigWorkflow::onPasswordStatus(bool passwordSet) {
    shell_.showMessage(passwordSet ? "Password set" : "Password not set", "");
}

// Each part of the status is optional and is applied on its own; for example, a time text can
// arrive without a report.
void ConfigWorkflow::onStatus(const SessionStatus& status) {
    if (status.report) {
        applySettingsReport(*status.report);
    }
    if (status.timeLabel) {
        view_.showTimeLabel(*status.timeLabel);
    }
    if (status.timeText) {
        view_.setText(Control::timeField, *status.timeText);
    }
}

void ConfigWorkflow::onDebugLines(const std::vector<std::string>& lines) {
    view_.appendDebugLines(lines);
}

void ConfigWorkflow::endSession() {
    // A receive thread waiting for room among the debug lines must go before
    // the session can be joined; what the old session posted is dropped.
    mailbox_.release();
    connection_.closeSession();
    // Re-arms the mailbox so that the next session's callbacks are delivered again.
    mailbox_.startSession();
}

void ConfigWorkflow::applySettingsReport(const protocol::SettingsReport& report) {
    // The debug checkbox is ticked only when the flag is exactly 1.
    view_.setChecked(Control::debugCheckBox, report.debug == 1);
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        view_.setText(broadcastAddressField(i), formatIpv4(report.broadcastAddresses[i]));
    }
    view_.setText(Control::frequencyField, unsignedText(report.broadcastInterval));
    // The syslog checkbox, and with it the server field, is on only when the server address is
    // nonzero.
    setSyslogEnabled(report.syslogServer != 0);
    view_.setText(Control::syslogServerField, formatIpv4(report.syslogServer));
    if (currentDevice_ != nullptr) {
        // Stored on the record so that exportDebugReport can write the serial number later.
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

// Does nothing without a device; the time text is cut to kMaxTimeChars, and the writer's own error
// is shown if writing fails.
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
    // Stays "Error" for every problem except a password that is too long.
    caption = "Error";
    // An empty field passes; only text that fails parseIpv4 sets problem.
    auto checkAddress = [&](Control control, const char* name) {
        const std::string text = view_.text(control);
        if (!text.empty() && !parseIpv4(text)) {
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
                (text.empty() || parseIpv4(text) == 0u)) {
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
    // size() counts UTF-8 bytes, so a hostname with multibyte characters reaches the limit sooner.
    if (view_.text(Control::hostnameField).size() > kMaxHostnameChars) {
        problem = "The hostname is longer than 40 characters.";
        return false;
    }
    // An empty field is accepted and is saved as 0.
    if (!parseInterval(view_.text(Control::frequencyField))) {
        problem = "The broadcast frequency must be a number of seconds from 0 to 65535.";
        return false;
    }
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        if (!checkAddress(broadcastAddressField(i), "broadcast address")) {
            return false;
        }
    }
    // The syslog field is checked only when its checkbox is ticked, because applySettings sends 0
    // otherwise.
    if (view_.isChecked(Control::syslogCheckBox) &&
        !checkAddress(Control::syslogServerField, "syslog server")) {
        return false;
    }
    const SecretString newPassword(view_.text(Control::passwordField));
    const SecretString current(connection_.password());
    // A password left unchanged is never checked for length.
    if (newPassword != current && newPassword.size() > kMaxPasswordChars) {
        problem = "The new password is longer than 15 characters.";
        caption = "Password";
        return false;
    }
    return true;
}

void ConfigWorkflow::saveConfiguration() {
    // Guards against a second Save while the delayed commit is still pending, and against saving a
    // closed window.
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
    const SecretString current(connection_.password());
    // Tries the empty password first; the session password is tried only if that fails, and if
    // both fail nothing is applied.
    if (library_.login(h, "") != DSC_OK && library_.login(h, current.c_str()) != DSC_OK) {
        shell_.showMessage("Error saving settings.", "Error");
        saving_ = false;
        return;
    }
    applySettings();
    library_.logout(h);
    // The appliance needs a moment after the library's changes before the commit.
    mailbox_.postDelayed(kCommitDelay, [this] { finishSave(); });
}

// A setting counts as sent only if the whole frame went out and no loss has been flagged;
// otherwise it is listed as lost straight away.
void ConfigWorkflow::protocolSent(const char* setting, bool sent) {
    if (sent && !connectionLost_) {
        sentProtocolSettings_.emplace_back(setting);
    } else {
        failures_.push_back({setting, kConnectionLost});
    }
}

// Both lists start empty on each save; library settings are checked through lastSetStatus right
// after each setter.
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
        // Empty or unparseable text becomes 0; validation has already rejected unparseable text in
        // any field this is used for.
        return text.empty() ? 0u : parseIpv4(text).value_or(0);
    };

    protocolSent("Debug",
                 connection_.sendSetDebug(view_.isChecked(Control::debugCheckBox) ? 1 : 0));

    const bool dhcp = view_.isChecked(Control::dhcpCheckBox);
    record.setDhcp(dhcp ? 1 : 0);
    libraryResult("DHCP");
    // With DHCP on, the record's address, netmask and gateway are left as they are.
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

    // Zeros keep their slots and only nonzero entries are counted; for example, with fields 0 and
    // 3 filled, count is 2 and the addresses stay at indices 0 and 3.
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

    const SecretString newPassword(view_.text(Control::passwordField));
    const SecretString current(connection_.password());
    // A new password is sent only when it differs from the current one and matches the confirm
    // field; a mismatch shows a message while the other settings still go ahead.
    if (newPassword != current) {
        const SecretString confirm(view_.text(Control::confirmField));
        if (newPassword == confirm) {
            const bool sent = connection_.sendSetPassword(newPassword.str());
            protocolSent("Password", sent);
            if (sent) {
                // Adopted only once sent, so later logins and comparisons use the new password.
                connection_.setPassword(newPassword.str());
            }
        } else {
            shell_.showMessage("Passwords do not match. Ignoring...", "Password match");
        }
    }
}

void ConfigWorkflow::finishSave() {
    // The commit fails if its frame did not go out or if a loss was flagged while the save was
    // running.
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
    // Cleared before closing, so that the Cancel and Close handlers work again.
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

// The title-bar close follows the same path as Cancel, including being ignored during a save.
void ConfigWorkflow::notifyClose() {
    notifyCancel();
}

// Clears the stored password, drops the session and anything it had queued, and hands control back
// to the main window.
void ConfigWorkflow::closeConfiguration() {
    connection_.clearPassword();
    endSession();
    view_.hideWindow();
    open_ = false;
    shell_.setMainWindowEnabled(true);
    shell_.focusMainWindow();
}

}  // namespace vkr::config
