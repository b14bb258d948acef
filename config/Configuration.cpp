/*
 * Wires the window, session and workflow together and routes program exit.
 */
#include "config/Configuration.h"

namespace vkr::config {

// Members are built in declaration order, so window_ and session_ exist before workflow_ takes
// references to them.
Configuration::Configuration(QWidget* mainWindow, ShellPort& shell, devices::VendorLibrary& library,
                             protocol::SessionOptions options,
                             std::filesystem::path reportDirectory)
    : window_(new ConfigurationWindow(mainWindow)),
      session_(options),
      workflow_(*window_, shell, session_, library, std::move(reportDirectory)) {}

Configuration::~Configuration() {
    // window_ is a QPointer, so it is null if mainWindow already deleted the window; unsubscribing
    // first keeps the window from calling into the workflow.
    if (window_) {
        window_->subscribe(nullptr);
        delete window_.data();
    }
}

void Configuration::shutdown() {
    if (workflow_.isOpen()) {
        workflow_.closeConfiguration();
    } else {
        session_.clearPassword();
        workflow_.endSession();
    }
}

}  // namespace vkr::config
