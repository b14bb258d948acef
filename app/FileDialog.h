// The open-file dialog, with a seam for tests: the next file name can be set
// in advance so that no modal loop runs.
#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace vkr::app {

class FileDialog {
public:
    // An existing file matching filter, or nothing when the operator cancelled.
    static std::optional<QString> getOpenFileName(QWidget* parent, const QString& title,
                                                  const QString& filter);

    // The next call returns this at once; an empty name stands for Cancel.
    static void setNextFileName(const QString& fileName);

private:
    static std::optional<QString> nextFileName_;
};

}  // namespace vkr::app
