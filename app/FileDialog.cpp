/*
 * Wraps QFileDialog's open-file dialog with a one-shot preset name that, when set, is returned
 * instead of showing the dialog.
 */
#include "app/FileDialog.h"

#include <QFileDialog>

namespace vkr::app {

std::optional<QString> FileDialog::nextFileName_;

std::optional<QString> FileDialog::getOpenFileName(QWidget* parent, const QString& title,
                                                   const QString& filter) {
    QString fileName;
    if (nextFileName_) {
        fileName = *nextFileName_;
        // The preset is cleared, so only one call uses it.
        nextFileName_.reset();
    } else {
        // Without an option the dialog only accepts an existing file.
        fileName = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    }
    // An empty preset and a cancelled dialog both yield nothing.
    if (fileName.isEmpty()) {
        return std::nullopt;
    }
    return fileName;
}

void FileDialog::setNextFileName(const QString& fileName) {
    nextFileName_ = fileName;
}

}  // namespace vkr::app
