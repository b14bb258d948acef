// The Configuration window as the workflow sees it: a handful of control
// operations and the notifications the window sends back. The Qt window
// implements it; tests use a recording fake.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vkr::config {

enum class Control {
    timeField,
    debugCheckBox,
    debugTextField,
    dhcpCheckBox,
    ipAddressField,
    netmaskField,
    gatewayField,
    hostnameField,
    passwordField,
    confirmField,
    serialField,
    frequencyField,
    broadcastAddressField0,  // ... broadcastAddressField9 follow in index order
    broadcastAddressField9 = broadcastAddressField0 + 9,
    syslogCheckBox,
    syslogServerField,
};

inline constexpr std::size_t kBroadcastFieldCount = 10;

inline constexpr Control broadcastAddressField(std::size_t index) {
    return static_cast<Control>(static_cast<int>(Control::broadcastAddressField0) +
                                static_cast<int>(index));
}

enum class TimeLabel { currentTime, lastContact };

// What the window tells the workflow.
class ConfigViewListener {
public:
    virtual ~ConfigViewListener() = default;
    virtual void notifySave() = 0;
    virtual void notifyCancel() = 0;
    // Title-bar close button or Alt+F4.
    virtual void notifyClose() = 0;
    virtual void notifyDhcpClicked() = 0;
    virtual void notifySyslogClicked() = 0;
    virtual void notifySaveToFile() = 0;
};

// What the workflow asks of the window.
class ConfigView {
public:
    virtual ~ConfigView() = default;

    virtual void subscribe(ConfigViewListener* listener) = 0;

    // Texts are UTF-8. The text of debugTextField is every line appended
    // since it was last set, each ending in "\r\n".
    virtual std::string text(Control control) const = 0;
    virtual void setText(Control control, const std::string& text) = 0;
    virtual bool isChecked(Control control) const = 0;
    virtual void setChecked(Control control, bool checked) = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;

    // Appends one line and its "\r\n" to debugTextField.
    virtual void appendDebugLine(const std::string& line) = 0;
    // Appends the lines in order, as appendDebugLine would one by one; a view
    // that can do it in one operation overrides this.
    virtual void appendDebugLines(const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            appendDebugLine(line);
        }
    }
    // Shows one of the two labels in front of timeField and hides the other.
    virtual void showTimeLabel(TimeLabel label) = 0;

    // Shows the window on its first tab and brings it to the front.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
};

}  // namespace vkr::config
