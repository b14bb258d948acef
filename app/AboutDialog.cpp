/*
 * Sets up the About dialog from its generated form, shows the about picture and lets either
 * button-box answer close the dialog.
 */
#include "app/AboutDialog.h"

#include <QIcon>

#include "ui_AboutDialog.h"

namespace vkr::app {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(new Ui::AboutDialog) {
    ui_->setupUi(this);
    // The icon is rendered into at most 92 by 100 pixels.
    ui_->pictureLabel->setPixmap(QIcon(QStringLiteral(":/pictures/about.svg")).pixmap(92, 100));
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

AboutDialog::~AboutDialog() = default;

}  // namespace vkr::app
