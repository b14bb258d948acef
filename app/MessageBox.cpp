/*
 * Shows message boxes and records every text and caption in shown_. A preset answer skips the
 * modal box: a one-shot next answer wins over a lasting default answer, and NoButton in either
 * means none is set.
 */
#include "app/MessageBox.h"

namespace vkr::app {

QMessageBox::StandardButton MessageBox::nextAnswer_ = QMessageBox::NoButton;
QMessageBox::StandardButton MessageBox::defaultAnswer_ = QMessageBox::NoButton;
QList<MessageBox::Shown> MessageBox::shown_;

QMessageBox::StandardButton MessageBox::show(QWidget* parent, const QString& text,
                                             const QString& caption) {
    // The message is recorded before any preset answer is checked, so preset answers are logged
    // too.
    shown_.append({text, caption});
    if (nextAnswer_ != QMessageBox::NoButton) {
        const auto answer = nextAnswer_;
        nextAnswer_ = QMessageBox::NoButton;
        return answer;
    }
    if (defaultAnswer_ != QMessageBox::NoButton) {
        return defaultAnswer_;
    }
    const bool error =
        caption == QLatin1String("Error") || caption == QLatin1String("Critical Error");
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, parent);
    // Plain text, so markup-like text is shown literally.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer) {
    nextAnswer_ = answer;
}

void MessageBox::setDefaultAnswer(QMessageBox::StandardButton answer) {
    defaultAnswer_ = answer;
}

const QList<MessageBox::Shown>& MessageBox::shown() {
    return shown_;
}

void MessageBox::clearShown() {
    shown_.clear();
}

}  // namespace vkr::app
