// The one place where the shell meets the Configuration window: start-up
// builds it, the device list's Configuration command calls open.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace vkr::devices {
class DeviceRecord;
class VendorLibrary;
}  // namespace vkr::devices

namespace vkr::app {

class AppShellPort;

class ConfigurationHook {
public:
    virtual ~ConfigurationHook() = default;
    virtual void openConfiguration(devices::DeviceRecord& record) = 0;
    // Closes an open configuration before the program ends.
    virtual void shutdown() {}
    // The Configuration window.
    virtual QWidget* window() const = 0;
};

// Creates the hidden Configuration window, kept above mainWindow (which must
// have been shown, so that it has a native window).
std::unique_ptr<ConfigurationHook> makeConfigurationHook(QWidget* mainWindow, AppShellPort& shell,
                                                         devices::VendorLibrary& library);

}  // namespace vkr::app
