// The small captioned window shown while the program works. Showing it
// disables the main window; hiding it enables the main window first.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace vkr::app {

// The popup's own window: the operator cannot close it, since that would end
// the program in the middle of a search or a firmware upgrade.
class BusyPopupWindow : public QWidget {
    Q_OBJECT
public:
    BusyPopupWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class BusyPopup {
public:
    explicit BusyPopup(QWidget* mainWindow);
    ~BusyPopup();

    BusyPopup(const BusyPopup&) = delete;
    BusyPopup& operator=(const BusyPopup&) = delete;

    void show(const QString& caption, const QString& message);
    void hide();

    QWidget* window() const { return window_; }
    QLabel* label() const { return label_; }

private:
    QPointer<QWidget> mainWindow_;
    // Not a child of the main window: disabling that would disable the popup too.
    BusyPopupWindow* window_;
    QLabel* label_;
};

}  // namespace vkr::app
