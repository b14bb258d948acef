/*
 * Validates IPv4 text while it is typed and wraps a QLineEdit in a widget that reports whether the
 * address is complete. Ipv4Validator splits the text on dots and refuses any keystroke that could
 * never become an address. It accepts an empty string or four filled parts and treats any other
 * prefix as Intermediate. Ipv4Field installs that validator and redraws a red border and tool tip
 * whenever the text or the enabled state changes. It re-emits textChanged with the canonical text,
 * in which text() strips leading zeros only once the address is complete.
 */
#include "config/Ipv4Field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStringList>

namespace vkr::config {

namespace {

// Shown by updateMark as the edit's tool tip while the field is enabled and its text is neither
// empty nor a complete address.
const char* const kIncompleteTip =
    "Enter four numbers from 0 to 255 separated by dots, e.g. 192.168.1.10";

}  // namespace

// The input is never changed, so the cursor position is ignored. For example, "192.168.1." gives
// four parts with the last one empty, so Intermediate; "1.2.3.4.5" gives five parts, so Invalid;
// "256" is Invalid.
QValidator::State Ipv4Validator::validate(QString& input, int& /*pos*/) const {
    if (input.isEmpty()) {
        return Acceptable;
    }
    const QStringList parts = input.split(QLatin1Char('.'));
    if (parts.size() > 4) {
        return Invalid;
    }
    // Only exactly four parts can be complete. An empty part clears the flag, but the loop keeps
    // checking the other parts, so "1..300" is still Invalid.
    bool complete = parts.size() == 4;
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            complete = false;
            continue;
        }
        // Four digits are refused even when the value is small, so "0001" cannot be typed.
        if (part.size() > 3) {
            return Invalid;
        }
        // Only ASCII digits pass, so toInt below never sees a sign or a space.
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return Invalid;
            }
        }
        // With at most three digits the value is at most 999, so toInt cannot overflow.
        if (part.toInt() > 255) {
            return Invalid;
        }
    }
    return complete ? Acceptable : Intermediate;
}

// Only strips surrounding whitespace; an incomplete address stays as typed.
void Ipv4Validator::fixup(QString& input) const {
    input = input.trimmed();
}

// The validator is parented to edit_, so it is deleted together with the edit.
Ipv4Field::Ipv4Field(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    edit_->setValidator(new Ipv4Validator(edit_));
    edit_->setMaxLength(15);
    // One tab stop: the edit itself; the wrapper only forwards focus to it.
    setFocusProxy(edit_);
    // Fixed vertical policy: the field keeps the line edit's height inside taller layouts.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The mark is updated before the signal, so receivers already see the red border in its final
    // state. The signal carries text(), not the raw edit text.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        updateMark();
        emit textChanged(text());
    });
    connect(edit_, &QLineEdit::editingFinished, this, &Ipv4Field::editingFinished);
    // Sets the mark for the initial empty text, which is acceptable and so unmarked.
    updateMark();
}

QString Ipv4Field::text() const {
    const QString raw = edit_->text();
    // Incomplete text is returned exactly as typed, and canonicalizing is skipped for it.
    if (!hasAcceptableInput() || raw.isEmpty()) {
        return raw;
    }
    // Canonical form: "010" would read as octal to some parsers.
    QStringList parts = raw.split(QLatin1Char('.'));
    for (QString& part : parts) {
        part = QString::number(part.toInt());
    }
    return parts.join(QLatin1Char('.'));
}

bool Ipv4Field::setText(const QString& address) {
    QString candidate = address.trimmed();
    int pos = 0;
    Ipv4Validator validator;
    if (validator.validate(candidate, pos) != QValidator::Acceptable) {
        edit_->clear();
        return false;
    }
    // This fires edit_'s textChanged, which updates the mark and re-emits through the
    // constructor's lambda.
    edit_->setText(candidate);
    return true;
}

void Ipv4Field::clear() {
    edit_->clear();
}

bool Ipv4Field::isEmpty() const {
    return edit_->text().isEmpty();
}

bool Ipv4Field::hasAcceptableInput() const {
    return edit_->hasAcceptableInput();
}

void Ipv4Field::setReadOnly(bool readOnly) {
    edit_->setReadOnly(readOnly);
}

void Ipv4Field::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Enabling or disabling changes the mark because updateMark ignores incomplete input while
    // disabled.
    if (event->type() == QEvent::EnabledChange) {
        updateMark();
    }
}

void Ipv4Field::updateMark() {
    // A disabled field is never marked, even when it holds an incomplete address.
    const bool incomplete = isEnabled() && !hasAcceptableInput();
    edit_->setStyleSheet(incomplete ? QStringLiteral("QLineEdit { border: 1px solid #d00000; }")
                                    : QString());
    edit_->setToolTip(incomplete ? QString::fromLatin1(kIncompleteTip) : QString());
}

}  // namespace vkr::config
