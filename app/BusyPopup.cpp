/*
 * Builds the busy popup, a fixed-size window that refuses to close and swallows key presses,
 * holding a message label above a moving progress bar. show() sets the texts, centres the popup
 * over the main window, keeps it above that window and then disables the main window. hide()
 * re-enables the main window before hiding the popup.
 */
#include "app/BusyPopup.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWindow>

namespace vkr::app {

BusyPopupWindow::BusyPopupWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("busyPopup"));
    setFixedSize(200, 80);
}

void BusyPopupWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the close request keeps the window open whatever the title bar or the system asks.
    event->ignore();
}

void BusyPopupWindow::keyPressEvent(QKeyEvent* event) {
    // Accepting without acting swallows every key, Escape included.
    event->accept();
}

BusyPopup::BusyPopup(QWidget* mainWindow)
    : mainWindow_(mainWindow), window_(new BusyPopupWindow), label_(new QLabel(window_)) {
    label_->setObjectName(QStringLiteral("busyMessageLabel"));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(10, 15, 10, 15);
    layout->addWidget(label_);
    // Indeterminate: the work reports no fraction done, but a bar that keeps
    // moving shows that it is still going (the work runs off this thread).
    auto* progress = new QProgressBar(window_);
    progress->setObjectName(QStringLiteral("busyProgressBar"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    layout->addWidget(progress);
    layout->addStretch();
    if (mainWindow) {
        window_->setWindowIcon(mainWindow->windowIcon());
    }
}

BusyPopup::~BusyPopup() {
    delete window_;
}

void BusyPopup::show(const QString& caption, const QString& message) {
    label_->setText(message);
    window_->setWindowTitle(caption);
    if (mainWindow_) {
        // winId() creates the native window, so windowHandle() is non-null for the
        // transient-parent call.
        window_->winId();
        if (mainWindow_->windowHandle()) {
            window_->windowHandle()->setTransientParent(mainWindow_->windowHandle());
        }
        const QRect frame = mainWindow_->frameGeometry();
        // Example: a main frame centred at (500, 400) places the popup's top-left at (401, 361),
        // because QRect's centre of a 200 by 80 rect is (99, 39).
        window_->move(frame.center() - window_->rect().center());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (mainWindow_) {
        mainWindow_->setEnabled(false);
    }
}

void BusyPopup::hide() {
    // The main window first, so that activation returns to it.
    if (mainWindow_) {
        mainWindow_->setEnabled(true);
    }
    window_->hide();
}

}  // namespace vkr::app
