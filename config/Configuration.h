// The Configuration window, its workflow and the appliance session put
// together, for the shell: create once at start-up (hidden), call
// openConfiguration from the Configuration command.
#pragma once

#include <filesystem>

#include <QPointer>

#include "config/ConfigWorkflow.h"
#include "config/ConfigurationWindow.h"
#include "protocol/ConfigSession.h"

namespace vkr::config {

class Configuration {
public:
    // The window is owned by mainWindow (it may be destroyed with it).
    Configuration(QWidget* mainWindow, ShellPort& shell, devices::VendorLibrary& library,
                  protocol::SessionOptions options = {},
                  std::filesystem::path reportDirectory = ".");
    ~Configuration();

    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    void openConfiguration(devices::DeviceRecord* record) { workflow_.openConfiguration(record); }
    // Closes an open configuration (program exit).
    void shutdown();

    ConfigurationWindow* window() const { return window_; }

private:
    QPointer<ConfigurationWindow> window_;
    protocol::ConfigSession session_;
    ConfigWorkflow workflow_;
};

}  // namespace vkr::config
