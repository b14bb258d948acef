// The main window driven by object name on the offscreen platform.
#include <arpa/inet.h>

#include <atomic>
#include <thread>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "ShellFakes.h"
#include "app/AppShellPort.h"
#include "app/ConfigurationHook.h"
#include "app/DeviceListModel.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/MessageBox.h"
#include "app/PasswordDialog.h"
#include "devices/DeviceTable.h"

using vkr::app::DeviceListModel;
using vkr::app::MainWindow;
using vkr::app::MessageBox;
using namespace vkr::app::testing;

namespace {

// A library whose search holds until the test lets it go, so that the test
// can look at the window while the search runs.
class HeldSearchLibrary : public FleetLibrary {
public:
    // Set from the UI thread while enumSearch polls it on the search thread. It is atomic because
    // two threads touch it.
    std::atomic<bool> release{false};
    // Written by the search thread and read by the test after trigger() returns.
    std::atomic<bool> ranOffUiThread{false};
    // Captured when the library is built, which happens on the test's main thread.
    Qt::HANDLE uiThread = QThread::currentThreadId();

    std::int32_t enumSearch(
        std::uint32_t target,
        const std::function<std::int32_t(const vkr::devices::SearchResult*)>& onResult) override {
        ranOffUiThread = QThread::currentThreadId() != uiThread;
        // The wait ends after at most 10 seconds even if release never comes. After that the
        // fake's normal search runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release && std::chrono::steady_clock::now() < deadline) {
            // Polls every 5 ms instead of blocking on a condition.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return FleetLibrary::enumSearch(target, onResult);
    }
};

// Members are set up in declaration order: library is bound first, table is built from it, and
// opened exists before window, whose callback writes to it.
struct Window {
    FleetLibrary& library;
    vkr::devices::DeviceTable table{library};
    std::vector<int> opened;
    // The callback that opens a configuration only records the record's handle, so tests can check
    // which rows were opened and in what order.
    MainWindow window{table,
                      [this](vkr::devices::DeviceRecord& r) { opened.push_back(r.handle()); }};

    explicit Window(FleetLibrary& lib) : library(lib) {}

    // Looks an action up by object name and returns null if there is none, which startUpState
    // checks for first.
    QAction* action(const char* name) { return window.findChild<QAction*>(name); }
    QTableView* list() { return window.findChild<QTableView*>("deviceList"); }
    QToolBar* toolbar() { return window.findChild<QToolBar*>("toolbar"); }
    QString cell(int row, int column) {
        return list()->model()->index(row, column).data().toString();
    }
    // Uses column 1, so clicks land inside a cell of the row.
    QPoint rowCentre(int row) {
        return list()->visualRect(list()->model()->index(row, 1)).center();
    }
};

// Three results carry the software versions 300, 259 and 4294967295. fleet, indexed like the
// results, gives each its hostname, address and mode, and the third has an empty hostname.
void addFleet(FleetLibrary& library) {
    library.results = {result(300, {0x00, 0x1b, 0xc5, 0x0a, 0xb0, 0x0f}),
                       result(259, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}),
                       result(4294967295u, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0xff})};
    // inet_addr gives the address in network byte order; the list must turn it back into the same
    // dotted text.
    library.fleet[0] = {"clock-hall", ::inet_addr("10.77.0.11"), 0};
    library.fleet[1] = {"clock-lab", ::inet_addr("10.77.0.12"), 1};
    // Mode 7 is expected to show as Debug like mode 1, while mode 0 shows Running.
    library.fleet[2] = {"", ::inet_addr("255.255.255.254"), 7};
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test. It clears the recorded boxes and sets OK as the answer for any box a
    // test triggers.
    void init() {
        MessageBox::clearShown();
        MessageBox::setDefaultAnswer(QMessageBox::Ok);
    }

    void startUpState() {
        FleetLibrary library;
        Window w(library);
        QCOMPARE(w.window.windowTitle(), QString("VKR-7200 v6 Configuration Client"));
        QCOMPARE(w.window.size(), QSize(800, 600));

        // Only Configuration, Upgrade and the toolbar's help button start disabled, because
        // nothing is selected yet.
        const std::pair<const char*, bool> states[] = {
            {"broadcastSearchAction", true}, {"searchByIpAction", true},  {"exitAction", true},
            {"configurationAction", false},  {"upgradeAction", false},    {"supportAction", true},
            {"aboutAction", true},           {"helpButtonAction", false},
        };
        // QVERIFY2 prints the action's name when it is missing or in the wrong state.
        for (const auto& [name, enabled] : states) {
            QVERIFY2(w.action(name), name);
            QVERIFY2(w.action(name)->isEnabled() == enabled, name);
        }

        // Menus hold their items in order; the toolbar shares the menu's actions.
        const QList<QMenu*> menus = w.window.menuBar()->findChildren<QMenu*>();
        QStringList menuItems;
        for (QMenu* menu : menus) {
            menuItems << menu->title();
            for (QAction* a : menu->actions()) {
                // Separators are written as "-", so that the order of groups is checked too.
                menuItems << (a->isSeparator() ? "-" : a->text());
            }
        }
        QCOMPARE(menuItems,
                 (QStringList{"&File", "&Broadcast Search", "Search by &IP", "-", "E&xit", "&Tools",
                              "&Configuration", "-", "&Upgrade", "&Help", "&Support", "&About"}));
        QStringList buttons;
        for (QAction* a : w.toolbar()->actions()) {
            buttons << (a->isSeparator() ? "-" : a->objectName());
            // Every toolbar button except a separator must have an icon, since the buttons show
            // icons only.
            QVERIFY(a->isSeparator() || !a->icon().isNull());
        }
        QCOMPARE(buttons, (QStringList{"broadcastSearchAction", "-", "configurationAction",
                                       "upgradeAction", "-", "helpButtonAction"}));
        QVERIFY(!w.toolbar()->isMovable());
        QCOMPARE(w.toolbar()->iconSize(), QSize(32, 32));
        QCOMPARE(w.toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);

        QHeaderView* header = w.list()->horizontalHeader();
        const QStringList titles = {"Model Name",  "Hostname",         "IP Address",
                                    "MAC Address", "Software Version", "Operation Mode"};
        for (int column = 0; column < titles.size(); ++column) {
            QCOMPARE(w.list()->model()->headerData(column, Qt::Horizontal).toString(),
                     titles[column]);
            // The classic widths, or wider where the header text needs it.
            const int classic = column == 3 ? 120 : 100;
            // sectionSizeHint grows with the header text, so a title longer than the classic width
            // widens its column.
            QCOMPARE(header->sectionSize(column),
                     std::max(classic, header->sectionSizeHint(column)));
        }
        QCOMPARE(w.list()->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(w.list()->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    // One broadcast search must fill three rows with exact, centred texts, show no box, and leave
    // the window enabled and the popup hidden.
    void searchFillsTheListWithExactTexts() {
        FleetLibrary library;
        addFleet(library);
        Window w(library);
        w.window.show();
        // The rows are checked right after trigger() returns, so the search must be over by then.
        w.action("broadcastSearchAction")->trigger();

        QCOMPARE(w.list()->model()->rowCount(), 3);
        // The largest version prints as the unsigned decimal 4294967295, not as a negative number.
        const QStringList expected[] = {
            {"VKR-7200", "clock-hall", "10.77.0.11", "00:1B:C5:0A:B0:0F", "300", "Running"},
            {"VKR-7200", "clock-lab", "10.77.0.12", "DE:AD:BE:EF:00:01", "259", "Debug"},
            {"VKR-7200", "", "255.255.255.254", "0A:0B:0C:0D:0E:FF", "4294967295", "Debug"},
        };
        for (int row = 0; row < 3; ++row) {
            QStringList texts;
            for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
                texts << w.cell(row, column);
                QCOMPARE(w.list()->model()->index(row, column).data(Qt::TextAlignmentRole).toInt(),
                         int(Qt::AlignCenter));
            }
            QCOMPARE(texts, expected[row]);
        }
        QVERIFY(MessageBox::shown().isEmpty());
        QVERIFY(w.window.isEnabled());
        // No cell is cut: every column is at least as wide as its texts.
        for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
            // sizeHintForColumn is protected in QTableView but public in QAbstractItemView, hence
            // the base-class pointer.
            const QAbstractItemView* view = w.list();
            QVERIFY(w.list()->columnWidth(column) >= view->sizeHintForColumn(column));
        }
        QVERIFY(!w.window.busyPopup().window()->isVisible());

        // A header click leaves the rows in table order.
        QTest::mouseClick(w.list()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(w.list()->horizontalHeader()->sectionPosition(1) + 20, 5));
        // Clicking 20 pixels into the Hostname header must not reorder the rows: clock-hall, the
        // first result, stays on top.
        QCOMPARE(w.cell(0, 1), QString("clock-hall"));
    }

    // cellText is static, so each case is checked without any window.
    void cellTextWithoutRecordOrInterfaceConfig() {
        FleetLibrary library;
        // This record is built straight from handle 0 and a version-300 result, so no details were
        // ever fetched.
        vkr::devices::DeviceRecord record(library, 0, result(300));
        QCOMPARE(DeviceListModel::cellText(&record, DeviceListModel::IpAddress),
                 QString("0.0.0.0"));
        QCOMPARE(DeviceListModel::cellText(&record, DeviceListModel::Hostname), QString());
        QCOMPARE(DeviceListModel::cellText(&record, DeviceListModel::OperationMode),
                 QString("Running"));
        // A null record gives empty text for every column, and also for the index one past the
        // last column.
        for (int column = 0; column < DeviceListModel::kColumnCount + 1; ++column) {
            QCOMPARE(DeviceListModel::cellText(nullptr, column), QString());
        }
    }

    // A successful search that finds nothing shows one information box and leaves the list empty.
    void noneFoundBox() {
        FleetLibrary library;
        Window w(library);
        w.action("broadcastSearchAction")->trigger();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("No VKR-7200 servers found"));
        QCOMPARE(MessageBox::shown()[0].caption, QString("Information"));
        QCOMPARE(w.list()->model()->rowCount(), 0);
    }

    void selectionDrivesMenuAndToolbar() {
        FleetLibrary library;
        addFleet(library);
        Window w(library);
        w.window.show();
        // The window must be exposed before the mouse clicks below can reach it.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.action("broadcastSearchAction")->trigger();

        // widgetForAction gives the toolbar buttons, whose enabled state must follow the actions.
        QWidget* configureButton = w.toolbar()->widgetForAction(w.action("configurationAction"));
        QWidget* upgradeButton = w.toolbar()->widgetForAction(w.action("upgradeAction"));
        QWidget* helpButton = w.toolbar()->widgetForAction(w.action("helpButtonAction"));

        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, w.rowCentre(1));
        QVERIFY(w.action("configurationAction")->isEnabled());
        QVERIFY(w.action("upgradeAction")->isEnabled());
        QVERIFY(configureButton->isEnabled() && upgradeButton->isEnabled());
        // The help button stays disabled even when a row is selected.
        QVERIFY(!helpButton->isEnabled());

        // Ctrl-click adds row 0: the first selected row in list order counts.
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          w.rowCentre(0));
        // Rows 0 and 1 are now selected. Handle 0 is opened because the first selected row in list
        // order counts, not the row clicked last.
        w.action("configurationAction")->trigger();
        QCOMPARE(w.opened, std::vector<int>{0});

        // A click below the rows leaves nothing selected and disables them.
        const QPoint empty(50, w.list()->viewport()->height() - 5);
        // Five pixels above the viewport's bottom edge lies below the three rows, so the click
        // hits empty space.
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, empty);
        QVERIFY(w.list()->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!w.action("configurationAction")->isEnabled());
        QVERIFY(!configureButton->isEnabled() && !upgradeButton->isEnabled() &&
                !helpButton->isEnabled());

        // Double click: a row opens its configuration, empty space nothing.
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, w.rowCentre(2));
        // The single click first selects row 2; the double click then opens handle 2.
        QTest::mouseDClick(w.list()->viewport(), Qt::LeftButton, {}, w.rowCentre(2));
        QCOMPARE(w.opened, (std::vector<int>{0, 2}));
        QTest::mouseClick(w.list()->viewport(), Qt::LeftButton, {}, empty);
        // A double click on empty space opens nothing, so the list of opened handles is unchanged.
        QTest::mouseDClick(w.list()->viewport(), Qt::LeftButton, {}, empty);
        QCOMPARE(w.opened, (std::vector<int>{0, 2}));
    }

    void listFillsTheWindowBelowTheToolbar_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("start") << QSize(800, 600);
        QTest::newRow("small") << QSize(320, 200);
        QTest::newRow("large") << QSize(1280, 900);
    }
    void listFillsTheWindowBelowTheToolbar() {
        QFETCH(QSize, size);
        FleetLibrary library;
        Window w(library);
        w.window.show();
        // The window is resized after it is shown, so the layout has to follow a live resize.
        w.window.resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        // Waits until the platform has applied the new size.
        QTRY_COMPARE(w.window.size(), size);
        // Lets the pending layout events run before the geometry is read.
        QApplication::processEvents();

        // Both rectangles are mapped into the window's coordinates, so they can be compared with
        // each other and with the window's edges.
        const QRect list(w.list()->mapTo(&w.window, QPoint(0, 0)), w.list()->size());
        const QRect bar(w.toolbar()->mapTo(&w.window, QPoint(0, 0)), w.toolbar()->size());
        // The list starts exactly three pixels below the toolbar's last row.
        QCOMPARE(list.top(), bar.bottom() + 1 + 3);
        QCOMPARE(list.left(), 0);
        QCOMPARE(list.right(), w.window.width() - 1);
        QCOMPARE(list.bottom(), w.window.height() - 1);
    }

    void searchRunsOffTheUiThreadWhileThePopupShows() {
        HeldSearchLibrary library;
        addFleet(library);
        Window w(library);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));

        QString caption, message;
        // Each starts at the opposite of its expected value, so the checks fail if the timer never
        // fires.
        bool popupVisible = false, mainEnabled = true, closed = true;
        // Runs on the UI thread during the search: the event loop is alive.
        QTimer::singleShot(50, [&] {
            // The timer is set to fire 50 ms into the search, while the held library is still
            // waiting.
            popupVisible = w.window.busyPopup().window()->isVisible();
            caption = w.window.busyPopup().window()->windowTitle();
            message = w.window.busyPopup().label()->text();
            mainEnabled = w.window.isEnabled();
            // Closing the main window is refused while the search runs.
            closed = w.window.close();
            // The operator cannot close the popup either.
            w.window.busyPopup().window()->close();
            // The popup has to survive the close attempt as well.
            popupVisible = popupVisible && w.window.busyPopup().window()->isVisible();
            // Lets the held search finish, so the rows arrive and trigger() can return.
            library.release = true;
        });
        // trigger() returns only once the search has ended, yet the timer fires during it, so the
        // UI thread keeps handling events while it waits for the worker.
        w.action("broadcastSearchAction")->trigger();

        // Only the timer sets release, so this proves the timer fired before the search ended.
        QVERIFY(library.release);
        QVERIFY(library.ranOffUiThread);
        QVERIFY(popupVisible);
        QCOMPARE(caption, QString("Broadcast"));
        QCOMPARE(message, QString("Searching..."));
        QVERIFY(!mainEnabled);
        QVERIFY(!closed);
        QVERIFY(w.window.isVisible());
        // The search still delivers all three rows after being held, and afterwards the popup is
        // gone and the window is enabled.
        QCOMPARE(w.list()->model()->rowCount(), 3);
        QVERIFY(!w.window.busyPopup().window()->isVisible());
        QVERIFY(w.window.isEnabled());
    }

    // Detail fetches that fail during the search each show an error box, in order, and the rows
    // still appear.
    void detailFailuresReachTheUiThreadInOrder() {
        FleetLibrary library;
        addFleet(library);
        // As the texts below show, the first getIfConfig call times out, and the second
        // getEnvironmentMode call returns -4, which is reported as Unknown.
        library.script("getIfConfig", {DSC_E_TIMEOUT});
        library.script("getEnvironmentMode", {DSC_OK, -4});
        Window w(library);
        w.action("broadcastSearchAction")->trigger();
        // Two boxes are shown, in the order the failures happened.
        QCOMPARE(MessageBox::shown().size(), 2);
        QCOMPARE(MessageBox::shown()[0].text, QString("dsc_GetIfConfig() fail. (Timeout)"));
        QCOMPARE(MessageBox::shown()[1].text, QString("dsc_GetEnvironmentMode() fail. (Unknown)"));
        QCOMPARE(MessageBox::shown()[1].caption, QString("Error"));
        QCOMPARE(w.list()->model()->rowCount(), 3);
        QCOMPARE(w.cell(0, 2), QString("0.0.0.0"));
    }

    // Runs the upgrade command with the password and file dialogs answered through their static
    // seams, so no window opens.
    void upgradeThroughTheSeams() {
        FleetLibrary library;
        addFleet(library);
        Window w(library);
        w.action("broadcastSearchAction")->trigger();
        // Version 259 is below 260, so this appliance asks for a password before the upgrade.
        w.list()->selectRow(1);  // version 259: asks for the password

        vkr::app::PasswordDialog::setNextResult(vkr::app::DialogResult::Ok, "s3cret");
        vkr::app::FileDialog::setNextFileName("/srv/firmware/v301.frm");
        library.calls.clear();
        w.action("upgradeAction")->trigger();
        // The first library call logs in with the typed password. The call at index 1 is not
        // checked here, and index 2 uploads the chosen file.
        QCOMPARE(library.calls.at(0), std::string("login(1,s3cret)"));
        QCOMPARE(library.calls.at(2), std::string("upgradeKernel(1,/srv/firmware/v301.frm)"));
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("Upgrade completed successfully."));
        QCOMPARE(MessageBox::shown()[0].caption, QString("Upgrade complete"));
        QVERIFY(w.window.isEnabled());

        // Cancelling the file dialog ends the command quietly.
        vkr::app::PasswordDialog::setNextResult(vkr::app::DialogResult::Ok, "");
        // An empty file name stands for a cancelled file dialog. No library call follows, not even
        // the login, and no new box appears.
        vkr::app::FileDialog::setNextFileName("");
        library.calls.clear();
        w.action("upgradeAction")->trigger();
        QVERIFY(library.calls.empty());
        QCOMPARE(MessageBox::shown().size(), 1);
    }

    void configurationWindowStaysUsableWhileTheMainWindowIsDisabled() {
        FleetLibrary library;
        Window w(library);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        vkr::app::AppShellPort shell(w.window.busyPopup(), &w.window);
        // The hook is held by an owning pointer. Its window is built as a separate, hidden
        // top-level window.
        auto configuration = vkr::app::makeConfigurationHook(&w.window, shell, library);
        QWidget* window = configuration->window();
        QVERIFY(window && window->isWindow() && !window->isVisible());

        // What an open configuration does to the main window.
        shell.setMainWindowEnabled(false);
        // Being its own top-level window, the configuration stays enabled while the main window is
        // disabled.
        QVERIFY(window->isEnabled());
        // A disabled main window cannot be closed under the configuration.
        QVERIFY(!w.window.close());
        shell.setMainWindowEnabled(true);
        // Re-enables the main window, then destroys the hook explicitly before the end of the
        // test.
        configuration.reset();
    }

    void exitEmptiesTheTable() {
        FleetLibrary library;
        addFleet(library);
        Window w(library);
        w.window.show();
        w.action("broadcastSearchAction")->trigger();
        // The search attached all three appliances to the library.
        QCOMPARE(library.attached.size(), std::size_t(3));
        w.action("exitAction")->trigger();
        QVERIFY(!w.window.isVisible());
        // Exit detaches every appliance and empties both the table and the list model.
        QVERIFY(library.attached.empty());
        QCOMPARE(w.table.count(), 0u);
        QCOMPARE(w.list()->model()->rowCount(), 0);
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
