#include "app/ConfigurationHook.h"

#include <QWidget>
#include <QWindow>

#include "app/AppShellPort.h"
#include "config/Configuration.h"

namespace vkr::app {

namespace {

class ConfigurationWindowHook : public ConfigurationHook {
public:
    ConfigurationWindowHook(QWidget* mainWindow, AppShellPort& shell,
                            devices::VendorLibrary& library)
        : configuration_(nullptr, shell, library) {
        // A top-level window of its own, only kept above the main window: as
        // the main window's child it would be disabled together with it, and
        // the main window stays disabled while the configuration is open.
        QWidget* window = configuration_.window();
        if (mainWindow && mainWindow->windowHandle()) {
            window->winId();
            window->windowHandle()->setTransientParent(mainWindow->windowHandle());
        }
        // The configuration's password dialog belongs to its window.
        shell.setDialogOwner(window);
    }

    void openConfiguration(devices::DeviceRecord& record) override {
        configuration_.openConfiguration(&record);
    }
    void shutdown() override { configuration_.shutdown(); }
    QWidget* window() const override { return configuration_.window(); }

private:
    config::Configuration configuration_;
};

}  // namespace

std::unique_ptr<ConfigurationHook> makeConfigurationHook(QWidget* mainWindow, AppShellPort& shell,
                                                         devices::VendorLibrary& library) {
    return std::make_unique<ConfigurationWindowHook>(mainWindow, shell, library);
}

}  // namespace vkr::app
