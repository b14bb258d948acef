#include "app/PasswordDialog.h"

#include <string.h>

#include "ui_PasswordDialog.h"

namespace vkr::app {

std::optional<PasswordDialog::Next> PasswordDialog::next_;

namespace {

// Overwrites password text of ours before Qt frees it. The line edit's own
// copies (its text, its undo history) are Qt's, freed without a wipe.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        ::explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

void wipe(QString& text) {
    if (!text.isEmpty()) {
        ::explicit_bzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
}

std::string cutToBuffer(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    qsizetype length = std::min<qsizetype>(utf8.size(), kMaxPasswordBytes);
    // Back off to the start of a character rather than keep half of one.
    if (length < utf8.size()) {
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::string cut(utf8.constData(), static_cast<std::size_t>(length));
    wipe(utf8);
    return cut;
}

}  // namespace

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::PasswordDialog) {
    ui_->setupUi(this);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui_->passwordField->setFocus();
}

PasswordDialog::~PasswordDialog() = default;

QString PasswordDialog::typedText() const {
    return ui_->passwordField->text();
}

DialogResult PasswordDialog::run(QWidget* parent, Variant variant, std::string& password) {
    DialogResult result = DialogResult::Cancel;
    QString typed;
    if (next_) {
        result = next_->result;
        typed = next_->text;
        next_.reset();
    } else {
        PasswordDialog dialog(parent);
        result = dialog.exec() == QDialog::Accepted ? DialogResult::Ok : DialogResult::Cancel;
        typed = dialog.typedText();
    }
    apply(variant, result, typed, password);
    wipe(typed);  // the dialog is gone: this is the only copy left
    return result;
}

void PasswordDialog::setNextResult(DialogResult result, const QString& text) {
    next_ = Next{result, text};
}

void PasswordDialog::apply(Variant variant, DialogResult result, const QString& typed,
                           std::string& password) {
    if (result != DialogResult::Ok) {
        return;
    }
    if (variant == Variant::Configuration) {
        password.clear();
    }
    if (!typed.isEmpty()) {
        password = cutToBuffer(typed);
    }
}

}  // namespace vkr::app
