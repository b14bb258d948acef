#include "config/Configuration.h"

namespace vkr::config {

Configuration::Configuration(QWidget* mainWindow, ShellPort& shell, devices::VendorLibrary& library,
                             protocol::SessionOptions options,
                             std::filesystem::path reportDirectory)
    : window_(new ConfigurationWindow(mainWindow)),
      connection_(options),
      workflow_(*window_, shell, connection_, library, std::move(reportDirectory)) {}

Configuration::~Configuration() {
    if (window_) {
        window_->subscribe(nullptr);
        delete window_.data();
    }
}

void Configuration::shutdown() {
    if (workflow_.isOpen()) {
        workflow_.closeConfiguration();
    } else {
        connection_.clearPassword();
        workflow_.endSession();
    }
}

}  // namespace vkr::config
