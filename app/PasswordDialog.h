// The password dialog, for the configuration login and for the firmware
// upgrade's vendor-library login. The field is empty on every opening.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QDialog>

#include "app/DialogResult.h"

namespace Ui {
class PasswordDialog;
}

namespace vkr::app {

inline constexpr std::size_t kMaxPasswordBytes = 15;

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    enum class Variant {
        // OK stores the typed text, an empty field giving the empty password.
        Configuration,
        // OK with an empty field keeps what the buffer held.
        Upgrade,
    };

    explicit PasswordDialog(QWidget* parent = nullptr);
    ~PasswordDialog() override;

    QString typedText() const;

    // Runs the dialog modally and fills password as variant says; on Cancel
    // the password is untouched.
    static DialogResult run(QWidget* parent, Variant variant, std::string& password);
    // What the next run answers at once, as if the operator had typed text
    // and pressed OK or Cancel.
    static void setNextResult(DialogResult result, const QString& text = QString());

    // Applies a dialog result to the buffer: at most 15 bytes of the text
    // reach it, never cutting a character in half.
    static void apply(Variant variant, DialogResult result, const QString& typed,
                      std::string& password);

private:
    std::unique_ptr<Ui::PasswordDialog> ui_;

    struct Next {
        DialogResult result;
        QString text;
    };
    static std::optional<Next> next_;
};

}  // namespace vkr::app
