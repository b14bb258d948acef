// The top-level window: menu, toolbar and device list. It is a thin view;
// what the commands do lives in ShellController.
#pragma once

#include <map>
#include <memory>

#include <QMainWindow>

#include "app/BusyPopup.h"
#include "app/CommandId.h"
#include "app/MainView.h"
#include "app/ShellController.h"

class QAction;
class QTableView;
class QToolBar;

namespace vkr::app {

class DeviceListModel;

class MainWindow : public QMainWindow, public MainView {
    Q_OBJECT
public:
    // executor: where searches and upgrades run; a QtExecutor when null.
    MainWindow(devices::DeviceTable& table, ShellController::OpenConfiguration openConfiguration,
               Executor* executor = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    ShellController& controller() { return *controller_; }
    BusyPopup& busyPopup() { return *busyPopup_; }
    // The one action of a command (menu item and toolbar button alike).
    QAction* action(CommandId id) const;
    QTableView* deviceList() const { return deviceList_; }

    // MainView
    void setSelectionCommandsEnabled(bool enabled) override;
    std::optional<int> firstSelectedRow() const override;
    void clearRows() override;
    void insertRow(int index) override;
    void insertRows(const std::vector<int>& indexes) override;
    void showBusy(const std::string& caption, const std::string& message) override;
    void hideBusy() override;
    void showMessage(const std::string& text, const std::string& caption) override;
    DialogResult runUpgradePasswordDialog(std::string& password) override;
    std::optional<std::string> chooseFirmwareFile() override;
    void runSearchByIpDialog() override;
    void runAboutDialog() override;
    void openUrl(const std::string& url) override;
    void closeMainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addCommand(CommandId id, const QString& text, const char* objectName,
                        const QString& icon = QString());
    void buildMenu();
    void buildToolBar();
    void buildDeviceList();
    void fitColumns();

    std::unique_ptr<Executor> ownExecutor_;
    std::unique_ptr<ShellController> controller_;
    std::unique_ptr<BusyPopup> busyPopup_;
    std::map<CommandId, QAction*> actions_;
    QToolBar* toolbar_ = nullptr;
    QTableView* deviceList_ = nullptr;
    DeviceListModel* model_ = nullptr;
};

}  // namespace vkr::app
