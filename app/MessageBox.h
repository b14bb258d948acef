// Every message box of the shell goes through here. Tests tell it the next
// answer so that no modal loop runs, and read back every box shown.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

namespace vkr::app {

class MessageBox {
public:
    struct Shown {
        QString text;
        QString caption;
    };

    // An OK box; the icon follows the caption ("Error" and "Critical Error"
    // warn, everything else informs).
    static QMessageBox::StandardButton show(QWidget* parent, const QString& text,
                                            const QString& caption);

    // The next box returns this answer at once instead of running.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // Every following box returns this answer at once (tests); NoButton
    // lets boxes run again.
    static void setDefaultAnswer(QMessageBox::StandardButton answer);

    static const QList<Shown>& shown();
    static void clearShown();

private:
    static QMessageBox::StandardButton nextAnswer_;
    static QMessageBox::StandardButton defaultAnswer_;
    static QList<Shown> shown_;
};

}  // namespace vkr::app
