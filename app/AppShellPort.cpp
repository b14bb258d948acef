/*
 * Adapts the shell's Qt widgets to the Configuration workflow's ShellPort. Busy calls go to the
 * popup and window calls go to the main window. Posted functions run queued in the context of a
 * private QObject on the user-interface thread.
 */
#include "app/AppShellPort.h"

#include <QTimer>

#include "app/BusyPopup.h"
#include "app/MessageBox.h"
#include "app/PasswordDialog.h"

namespace vkr::app {

AppShellPort::AppShellPort(BusyPopup& popup, QWidget* mainWindow)
    : popup_(popup), mainWindow_(mainWindow) {}

void AppShellPort::showBusy(const std::string& caption, const std::string& message) {
    popup_.show(QString::fromStdString(caption), QString::fromStdString(message));
}

void AppShellPort::hideBusy() {
    popup_.hide();
}

void AppShellPort::setMainWindowEnabled(bool enabled) {
    if (mainWindow_) {
        mainWindow_->setEnabled(enabled);
    }
}

void AppShellPort::focusMainWindow() {
    if (mainWindow_) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
}

std::optional<base::SecretString> AppShellPort::runPasswordDialog() {
    // The Configuration window owns the dialog once setDialogOwner has been called; until then, or
    // after that window is destroyed, the main window does.
    QWidget* owner = dialogOwner_ ? dialogOwner_.data() : mainWindow_.data();
    base::SecretString password;
    if (PasswordDialog::run(owner, PasswordDialog::Variant::Configuration, password.str()) !=
        DialogResult::Ok) {
        return std::nullopt;
    }
    return password;
}

void AppShellPort::showMessage(const std::string& text, const std::string& caption) {
    // The box has no parent, so a disabled main window or Configuration window cannot disable it.
    MessageBox::show(nullptr, QString::fromStdString(text), QString::fromStdString(caption));
}

void AppShellPort::post(std::function<void()> f) {
    // The call is queued, so f runs later from the event loop of context_'s thread, even when post
    // is called on that thread.
    QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
}

void AppShellPort::postDelayed(std::chrono::milliseconds delay, std::function<void()> f) {
    // The timer must start on the user-interface thread, whoever asks.
    post([this, delay, f = std::move(f)]() mutable {
        QTimer::singleShot(delay, &context_, std::move(f));
    });
}

}  // namespace vkr::app
