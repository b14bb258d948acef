/*
 * Asks for one address and hands the typed text, at most 63 characters, to the search callback
 * from OK, waiting for the callback to return before closing. An empty field or no callback just
 * closes.
 */
#include "app/SearchByIpDialog.h"

#include "ui_SearchByIpDialog.h"

namespace vkr::app {

SearchByIpDialog::SearchByIpDialog(Search search, QWidget* parent)
    : QDialog(parent), ui_(new Ui::SearchByIpDialog), search_(std::move(search)) {
    ui_->setupUi(this);
    // OK goes to the class's own accept override rather than QDialog::accept, so that OK runs the
    // search.
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, &SearchByIpDialog::accept);
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui_->addressField->setFocus();
}

SearchByIpDialog::~SearchByIpDialog() = default;

void SearchByIpDialog::accept() {
    const QString text = ui_->addressField->text();
    if (!text.isEmpty() && search_) {
        // Nothing else in this dialog may act while the search runs.
        ui_->buttonBox->setEnabled(false);
        search_(text.left(63).toStdString());
        ui_->buttonBox->setEnabled(true);
    }
    QDialog::accept();
}

}  // namespace vkr::app
