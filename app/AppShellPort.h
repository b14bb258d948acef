// The shell services that the Configuration workflow uses: the busy popup,
// the configuration variant of the password dialog, message boxes and the
// user-interface thread's event queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "config/ShellPort.h"

namespace vkr::app {

class BusyPopup;

class AppShellPort : public config::ShellPort {
public:
    // mainWindow: enabled and focused on request; it must live on the
    // user-interface thread, where post() runs its functions.
    AppShellPort(BusyPopup& popup, QWidget* mainWindow);

    // The owner of the password dialog (the Configuration window).
    void setDialogOwner(QWidget* owner) { dialogOwner_ = owner; }

    void showBusy(const std::string& caption, const std::string& message) override;
    void hideBusy() override;
    void setMainWindowEnabled(bool enabled) override;
    void focusMainWindow() override;
    std::optional<base::SecretString> runPasswordDialog() override;
    void showMessage(const std::string& text, const std::string& caption) override;
    void post(std::function<void()> f) override;
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> f) override;

private:
    BusyPopup& popup_;
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> dialogOwner_;
    // Lives on the user-interface thread; queued functions run in its context
    // and are dropped if it is gone.
    QObject context_;
};

}  // namespace vkr::app
