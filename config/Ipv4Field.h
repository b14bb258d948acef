// An IPv4 address entry: one line edit that accepts only what can still
// become a dotted quad of four numbers 0..255. Keystrokes that could never
// lead to an address (a letter, 256, a fifth part) are refused outright; an
// address that is still incomplete is marked and explained in a tool tip.
#pragma once

#include <QValidator>
#include <QWidget>

class QLineEdit;

namespace vkr::config {

// Acceptable: empty, or four numbers 0..255 separated by dots (at most three
// digits each). Intermediate: a prefix of such an address. Invalid: anything else.
class Ipv4Validator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

class Ipv4Field : public QWidget {
    Q_OBJECT
public:
    explicit Ipv4Field(QWidget* parent = nullptr);

    // "a.b.c.d" without leading zeros when the address is complete, "" when
    // the field is empty, and the text as typed when it is incomplete (which
    // no address parser accepts).
    QString text() const;
    // Takes a dotted quad or "". Anything else leaves the field empty and
    // gives false.
    bool setText(const QString& address);
    void clear();

    bool isEmpty() const;
    // Empty or a complete address.
    bool hasAcceptableInput() const;

    void setReadOnly(bool readOnly);
    QLineEdit* lineEdit() const { return edit_; }

signals:
    void textChanged(const QString& text);
    void editingFinished();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateMark();

    QLineEdit* edit_;
};

}  // namespace vkr::config
