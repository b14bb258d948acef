// File > Search by IP: asks for one address and runs the search from its OK,
// closing only once the search has ended.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

namespace Ui {
class SearchByIpDialog;
}

namespace vkr::app {

class SearchByIpDialog : public QDialog {
    Q_OBJECT
public:
    using Search = std::function<void(const std::string& address)>;

    SearchByIpDialog(Search search, QWidget* parent = nullptr);
    ~SearchByIpDialog() override;

    void accept() override;

private:
    std::unique_ptr<Ui::SearchByIpDialog> ui_;
    Search search_;
};

}  // namespace vkr::app
