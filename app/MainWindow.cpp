/*
 * Builds the main window's menu, toolbar and device list, and forwards every command, click,
 * double-click and selection to ShellController, which calls back through the MainView methods
 * here. Each command is one QAction keyed by its CommandId in actions_, and toolbar ids resolve to
 * the menu's actions. The device list is a DeviceListModel over the shared table, and its columns
 * are re-fitted after inserts. Work runs through the given Executor or, when none is given,
 * through one this window owns.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AboutDialog.h"
#include "app/DeviceListModel.h"
#include "app/FileDialog.h"
#include "app/MessageBox.h"
#include "app/PasswordDialog.h"
#include "app/QtExecutor.h"
#include "app/SearchByIpDialog.h"
#include "devices/DeviceTable.h"

namespace vkr::app {

namespace {

// The list sits this far below the toolbar.
constexpr int kListGap = 3;

// Tells about every finished click, after the view has updated its selection:
// a click on the empty area below the rows clears it without other signal.
class DeviceListView : public QTableView {
public:
    DeviceListView(std::function<void()> onClicked, QWidget* parent)
        : QTableView(parent), onClicked_(std::move(onClicked)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base handler runs first, so the selection is settled before onClicked_ is called.
        QTableView::mouseReleaseEvent(event);
        onClicked_();
    }

private:
    std::function<void()> onClicked_;
};

}  // namespace

MainWindow::MainWindow(devices::DeviceTable& table,
                       ShellController::OpenConfiguration openConfiguration, Executor* executor,
                       QWidget* parent)
    : QMainWindow(parent) {
    // ownExecutor_ is declared before controller_, so it is destroyed after the controller that
    // was handed it.
    if (!executor) {
        ownExecutor_ = std::make_unique<QtExecutor>();
        executor = ownExecutor_.get();
    }
    // The controller gets *this as its MainView, so it calls back into the overrides below.
    controller_ =
        std::make_unique<ShellController>(*this, table, *executor, std::move(openConfiguration));
    // The window owns the model as its QObject parent; the model must exist before buildDeviceList
    // sets it on the view.
    model_ = new DeviceListModel(table, this);

    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("VKR-7200 v6 Configuration Client"));
    resize(800, 600);

    // buildToolBar adds the actions that buildMenu creates, so the menu must be built first.
    buildMenu();
    buildToolBar();
    buildDeviceList();
    // BusyPopup copies this window's icon when it is constructed.
    busyPopup_ = std::make_unique<BusyPopup>(this);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::addCommand(CommandId id, const QString& text, const char* objectName,
                                const QString& icon) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(objectName));
    // The id is also stored in the action's data, so the command can be read back from the
    // QAction.
    action->setData(static_cast<int>(id));
    if (!icon.isEmpty()) {
        action->setIcon(QIcon(icon));
    }
    // id is captured by value, so each action dispatches its own command.
    connect(action, &QAction::triggered, this, [this, id] { controller_->dispatch(id); });
    // A repeated id would replace the earlier action in the map, leaving that action unreachable
    // through action().
    actions_[id] = action;
    return action;
}

QAction* MainWindow::action(CommandId id) const {
    // The toolbar's ids name the same actions as the menu's.
    switch (id) {
        case CommandId::ToolbarSearch:
            id = CommandId::BroadcastSearch;
            break;
        case CommandId::ToolbarConfiguration:
            id = CommandId::Configuration;
            break;
        case CommandId::ToolbarUpgrade:
            id = CommandId::Upgrade;
            break;
        default:
            break;
    }
    const auto found = actions_.find(id);
    // An id that was never registered gives null.
    return found == actions_.end() ? nullptr : found->second;
}

void MainWindow::buildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(addCommand(CommandId::BroadcastSearch, QStringLiteral("&Broadcast Search"),
                               "broadcastSearchAction", QStringLiteral(":/toolbar/search.svg")));
    file->addAction(
        addCommand(CommandId::SearchByIp, QStringLiteral("Search by &IP"), "searchByIpAction"));
    file->addSeparator();
    file->addAction(addCommand(CommandId::Exit, QStringLiteral("E&xit"), "exitAction"));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    tools->addAction(addCommand(CommandId::Configuration, QStringLiteral("&Configuration"),
                                "configurationAction", QStringLiteral(":/toolbar/configure.svg")));
    tools->addSeparator();
    tools->addAction(addCommand(CommandId::Upgrade, QStringLiteral("&Upgrade"), "upgradeAction",
                                QStringLiteral(":/toolbar/upgrade.svg")));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(addCommand(CommandId::Support, QStringLiteral("&Support"), "supportAction"));
    help->addAction(addCommand(CommandId::About, QStringLiteral("&About"), "aboutAction"));

    // Configuration and Upgrade start disabled; only setSelectionCommandsEnabled turns them on.
    setSelectionCommandsEnabled(false);
}

void MainWindow::buildToolBar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // With the toggle action disabled and the window's context menu turned off, the operator
    // cannot hide the toolbar.
    toolbar_->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    // The actions are shared, so enabling or disabling a menu item changes its toolbar button too.
    toolbar_->addAction(action(CommandId::BroadcastSearch));
    toolbar_->addSeparator();
    toolbar_->addAction(action(CommandId::Configuration));
    toolbar_->addAction(action(CommandId::Upgrade));
    toolbar_->addSeparator();
    // The question mark has no command behind it and stays disabled.
    auto* help = new QAction(QIcon(QStringLiteral(":/toolbar/help.svg")), QString(), this);
    help->setObjectName(QStringLiteral("helpButtonAction"));
    help->setData(static_cast<int>(CommandId::ToolbarHelp));
    help->setEnabled(false);
    // The help action is registered so that action(ToolbarHelp) finds it, but it is never
    // connected to dispatch.
    actions_[CommandId::ToolbarHelp] = help;
    toolbar_->addAction(help);
}

void MainWindow::buildDeviceList() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, kListGap, 0, 0);
    layout->setSpacing(0);

    deviceList_ = new DeviceListView([this] { controller_->onListClicked(); }, central);
    deviceList_->setObjectName(QStringLiteral("deviceList"));
    deviceList_->setModel(model_);
    deviceList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be selected; firstSelectedRow reports the lowest of them.
    deviceList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    deviceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting stays off, because row i must keep showing table slot i.
    deviceList_->setSortingEnabled(false);
    deviceList_->setShowGrid(false);
    deviceList_->setWordWrap(false);
    deviceList_->verticalHeader()->hide();
    QHeaderView* header = deviceList_->horizontalHeader();
    // Headers cannot be clicked or moved, so the columns keep the model's order, which
    // kColumnWidths follows.
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(false);
    // The first fit sizes the columns for the headers alone; insertRow and insertRows fit them
    // again as rows arrive.
    fitColumns();
    layout->addWidget(deviceList_);
    setCentralWidget(central);

    connect(deviceList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                // Only selections that add rows notify the controller; a pure deselection is left
                // to the click handler.
                if (!selected.isEmpty()) {
                    controller_->onRowsSelected();
                }
            });
    connect(deviceList_, &QTableView::doubleClicked, this,
            [this] { controller_->onDoubleClicked(); });
}

void MainWindow::fitColumns() {
    // The classic widths, widened where the font would otherwise cut a header
    // or a cell (a MAC address, "Software Version").
    QHeaderView* header = deviceList_->horizontalHeader();
    const QAbstractItemView* view = deviceList_;
    for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
        // Example: a column whose header needs 130 pixels gets 130 instead of its classic 100,
        // while one whose text needs 80 keeps 100.
        const int content =
            std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column));
        header->resizeSection(column, std::max(DeviceListModel::kColumnWidths[column], content));
    }
}

void MainWindow::setSelectionCommandsEnabled(bool enabled) {
    action(CommandId::Configuration)->setEnabled(enabled);
    action(CommandId::Upgrade)->setEnabled(enabled);
}

std::optional<int> MainWindow::firstSelectedRow() const {
    const QModelIndexList rows = deviceList_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    // selectedRows is not guaranteed to be in row order, so the minimum row is searched for.
    int first = rows.front().row();
    for (const QModelIndex& index : rows) {
        first = std::min(first, index.row());
    }
    return first;
}

void MainWindow::clearRows() {
    model_->clearRows();
}

void MainWindow::insertRow(int index) {
    model_->insertRow(index);
    // A single insert triggers a fit that measures every shown row; insertRows below fits only
    // once for a batch.
    fitColumns();
}

// The columns are fitted once for the lot: fitting measures every shown row,
// so fitting after each of a full list's rows took seconds.
void MainWindow::insertRows(const std::vector<int>& indexes) {
    for (int index : indexes) {
        model_->insertRow(index);
    }
    fitColumns();
}

void MainWindow::showBusy(const std::string& caption, const std::string& message) {
    busyPopup_->show(QString::fromStdString(caption), QString::fromStdString(message));
}

void MainWindow::hideBusy() {
    busyPopup_->hide();
}

void MainWindow::showMessage(const std::string& text, const std::string& caption) {
    // A disabled owner would disable the box with it.
    MessageBox::show(isEnabled() ? this : nullptr, QString::fromStdString(text),
                     QString::fromStdString(caption));
}

DialogResult MainWindow::runUpgradePasswordDialog(std::string& password) {
    // The dialog fills password in place; the result tells OK from Cancel.
    return PasswordDialog::run(this, PasswordDialog::Variant::Upgrade, password);
}

std::optional<std::string> MainWindow::chooseFirmwareFile() {
    const std::optional<QString> file =
        FileDialog::getOpenFileName(this, QStringLiteral("Select the firmware you want to apply"),
                                    QStringLiteral("Firmware Files (*.frm)"));
    // Cancel, or an empty preset name, gives nothing.
    if (!file) {
        return std::nullopt;
    }
    return file->toStdString();
}

void MainWindow::runSearchByIpDialog() {
    // The dialog passes each typed address to the controller; exec blocks in a nested event loop
    // until the dialog closes.
    SearchByIpDialog dialog(
        [this](const std::string& address) { controller_->runAddressSearch(address); }, this);
    dialog.exec();
}

void MainWindow::runAboutDialog() {
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::openUrl(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void MainWindow::closeMainWindow() {
    // close() goes through closeEvent below, so a busy or disabled window refuses to close.
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A disabled main window (a search, an upgrade or an open configuration
    // holds it) cannot be closed, as the operator could not reach it.
    if (controller_->busy() || !isEnabled()) {
        event->ignore();
        return;
    }
    // The controller shuts down only once the close is certain, before the event is accepted.
    controller_->shutdown();
    event->accept();
}

}  // namespace vkr::app
