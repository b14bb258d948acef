#include "app/ConfigurationHook.h"

#include "app/AppShellPort.h"

namespace vkr::app {

namespace {

// Stub until the Configuration window joins the build: opening does nothing.
class ConfigurationStub : public ConfigurationHook {
public:
    void openConfiguration(devices::DeviceRecord&) override {}
};

}  // namespace

std::unique_ptr<ConfigurationHook> makeConfigurationHook(QWidget*, AppShellPort&,
                                                         devices::VendorLibrary&) {
    return std::make_unique<ConfigurationStub>();
}

}  // namespace vkr::app
