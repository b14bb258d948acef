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
};

// Creates the hidden Configuration window, owned by mainWindow.
std::unique_ptr<ConfigurationHook> makeConfigurationHook(QWidget* mainWindow, AppShellPort& shell,
                                                         devices::VendorLibrary& library);

}  // namespace vkr::app
