// The shell's command logic, without any window.
#include <arpa/inet.h>

#include <QtTest>

#include "ShellFakes.h"
#include "app/ShellController.h"
#include "devices/DeviceTable.h"

using vkr::app::CommandId;
using vkr::app::ShellController;
using namespace vkr::app::testing;

namespace {

// Gives the address in the network-order form that the controller passes to enumSearch.
std::uint32_t ip(const char* text) {
    return ::inet_addr(text);
}

}  // namespace

class ShellControllerTest : public QObject {
    Q_OBJECT

private:
    // Members are set up in declaration order, so the library, table, view, executor and opened
    // all exist before the controller that uses them.
    struct Fixture {
        FleetLibrary library;
        vkr::devices::DeviceTable table{library};
        RecordingView view;
        // The tests read the view right after each controller call, so any work handed to this
        // executor must be finished by then.
        InlineExecutor executor;
        std::vector<int> opened;  // handles of the records opened for configuration
        ShellController controller{view, table, executor, [this](vkr::devices::DeviceRecord& r) {
                                       opened.push_back(r.handle());
                                   }};

        // Three appliances found by the last broadcast search.
        void searchThree() {
            // Rows 0, 1 and 2 get versions 300, 259 and 260, and handles equal to their rows.
            library.results = {result(300), result(259), result(260)};
            controller.runBroadcastSearch();
            // Clears the search's own events and calls, so each test sees only what it causes
            // itself.
            view.events.clear();
            library.calls.clear();
        }
    };

private slots:
    void broadcastSearchRunsItsStepsInOrder() {
        Fixture f;
        f.library.results = {result(300), result(300), result(300)};
        // The toolbar's search command runs the same broadcast search as runBroadcastSearch.
        f.controller.dispatch(CommandId::ToolbarSearch);

        const std::vector<std::string> expected = {
            "busy Broadcast|Searching...", "clearRows", "row 0", "row 1", "row 2", "hideBusy"};
        QCOMPARE(f.view.events, expected);
        // Search options are set before the search starts; a broadcast searches the all-ones
        // target 4294967295.
        QCOMPARE(f.library.calls.at(0), std::string("setSearchOpt(500,3)"));
        QCOMPARE(f.library.calls.at(1), std::string("enumSearch(4294967295)"));
        QCOMPARE(f.table.count(), 3u);
        // The controller is no longer busy once the popup has gone.
        QVERIFY(!f.controller.busy());
    }

    // Starting a new search detaches the three appliances of the previous search before it lists
    // the new one.
    void newSearchDetachesThePreviousAppliances() {
        Fixture f;
        f.searchThree();
        f.library.results = {result(300)};
        f.controller.runBroadcastSearch();
        QCOMPARE(f.library.countCalls("detach"), std::size_t(3));
        QCOMPARE(f.library.attached.size(), std::size_t(1));
        QCOMPARE(f.table.count(), 1u);
    }

    void addressSearchTarget_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("target");
        QTest::newRow("address") << "10.77.0.11" << quint32(ip("10.77.0.11"));
        QTest::newRow("all ones") << "255.255.255.255" << quint32(0xFFFFFFFFu);
        // Text that inet_addr rejects gives all ones, the same target as a broadcast.
        QTest::newRow("rejected text") << "not.an.address" << quint32(0xFFFFFFFFu);
    }
    void addressSearchTarget() {
        QFETCH(QString, text);
        QFETCH(quint32, target);
        Fixture f;
        f.controller.runAddressSearch(text.toStdString());
        QCOMPARE(f.view.events.front(), std::string("busy IP Search|Searching..."));
        // The target is printed as an unsigned decimal, as the fake library records it.
        QCOMPARE(f.library.calls.at(1), "enumSearch(" + std::to_string(target) + ")");
    }

    void noneFoundOnlyForSuccess_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("box");
        // Only a successful search with no results shows the not-found box; a socket error or a
        // timeout shows none.
        QTest::newRow("success") << int(DSC_OK) << true;
        QTest::newRow("socket error") << int(DSC_E_SOCKET) << false;
        QTest::newRow("timeout") << int(DSC_E_TIMEOUT) << false;
    }
    void noneFoundOnlyForSuccess() {
        QFETCH(int, status);
        QFETCH(bool, box);
        Fixture f;
        f.library.fail("enumSearch", status);
        f.controller.runBroadcastSearch();
        using Message = std::pair<std::string, std::string>;
        const std::vector<Message> none = {{"No VKR-7200 servers found", "Information"}};
        // The not-found box appears only for DSC_OK.
        QCOMPARE(f.view.messages, box ? none : std::vector<Message>{});
        // The popup goes away after the box, and no row is shown.
        QCOMPARE(f.view.events.back(), std::string("hideBusy"));
        // rfind(..., 0) == 0 tests whether an event starts with "row".
        QVERIFY(std::none_of(f.view.events.begin(), f.view.events.end(),
                             [](const std::string& e) { return e.rfind("row", 0) == 0; }));
    }

    // A failed enumeration shows no box, yet the results gathered before the failure are still
    // listed.
    void failedEnumerationStillListsWhatWasStored() {
        Fixture f;
        f.library.results = {result(300), result(300)};
        f.library.fail("enumSearch", DSC_E_FAIL);
        f.controller.runBroadcastSearch();
        QVERIFY(f.view.messages.empty());
        // Row 1 must appear exactly once.
        QCOMPARE(std::count(f.view.events.begin(), f.view.events.end(), std::string("row 1")), 1);
    }

    void failedDetailFetchShowsItsBoxAndKeepsTheRow() {
        Fixture f;
        f.library.results = {result(300), result(300)};
        f.library.fail("getName", DSC_E_TIMEOUT);
        f.controller.runBroadcastSearch();
        // One box per appliance comes before both rows, and each failed record still gets its row.
        const std::vector<std::string> expected = {"busy Broadcast|Searching...",
                                                   "clearRows",
                                                   "message dsc_GetName() fail. (Timeout)",
                                                   "message dsc_GetName() fail. (Timeout)",
                                                   "row 0",
                                                   "row 1",
                                                   "hideBusy"};
        QCOMPARE(f.view.events, expected);
        QCOMPARE(f.view.messages.front().second, std::string("Error"));
    }

    // Both results get handle 0, so the second one gets no row of its own.
    void duplicateHandleLeavesAGap() {
        Fixture f;
        f.library.results = {result(300), result(300)};
        f.library.handles = {0, 0};
        f.controller.runBroadcastSearch();
        const std::vector<std::string> expected = {"busy Broadcast|Searching...", "clearRows",
                                                   "row 0", "hideBusy"};
        QCOMPARE(f.view.events, expected);
    }

    void selectionEnablesAndEmptyClickDisables() {
        Fixture f;
        f.searchThree();

        // Row 1 now stands for a selection that has a record behind it.
        f.view.selectedRow = 1;
        f.controller.onRowsSelected();
        QVERIFY(f.view.selectionCommandsEnabled);

        // A click on a row keeps them; a click that leaves nothing selected disables.
        f.controller.onListClicked();
        // A click that leaves a row selected keeps the commands enabled.
        QVERIFY(f.view.selectionCommandsEnabled);
        f.view.selectedRow.reset();
        f.controller.onListClicked();
        QVERIFY(!f.view.selectionCommandsEnabled);

        // A selected row with no record behind it counts as no selection.
        f.view.selectedRow = 7;
        // Row 7 has no record after a three-appliance search, so the commands are disabled.
        f.controller.onRowsSelected();
        QVERIFY(!f.view.selectionCommandsEnabled);
    }

    // A new search neither disables the selection commands nor sends a "disable" event. With
    // nothing selected, those commands and a double click do nothing.
    void searchLeavesTheCommandStateAlone() {
        Fixture f;
        f.searchThree();
        f.view.selectedRow = 0;
        f.controller.onRowsSelected();
        f.view.events.clear();
        f.view.selectedRow.reset();
        f.controller.runBroadcastSearch();
        QVERIFY(f.view.selectionCommandsEnabled);
        QVERIFY(std::count(f.view.events.begin(), f.view.events.end(), std::string("disable")) ==
                0);
        // With nothing selected the enabled commands do nothing.
        f.controller.dispatch(CommandId::Configuration);
        f.controller.dispatch(CommandId::Upgrade);
        f.controller.onDoubleClicked();
        QVERIFY(f.opened.empty());
        // No password or file dialog was opened.
        QCOMPARE(f.view.passwordDialogs + f.view.fileDialogs, 0);
    }

    void configurationActsOnTheFirstSelectedRow() {
        Fixture f;
        f.searchThree();
        f.view.selectedRow = 2;
        // Both the menu and the toolbar configuration command, and the double click after them,
        // open the record of row 2.
        for (CommandId id : {CommandId::Configuration, CommandId::ToolbarConfiguration}) {
            f.controller.dispatch(id);
        }
        f.controller.onDoubleClicked();
        // Handle 2, once for each of the three ways.
        QCOMPARE(f.opened, (std::vector<int>{2, 2, 2}));
    }

    void simpleCommands_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("event");
        QTest::newRow("search by ip") << 101 << "searchByIpDialog";
        QTest::newRow("exit") << 102 << "close";
        QTest::newRow("support") << 120 << "open https://support.vkr7200.example/";
        QTest::newRow("about") << 121 << "aboutDialog";
        // Id 203 and id 111 are expected to produce no view event at all.
        QTest::newRow("question mark") << 203 << "";
        QTest::newRow("no such command") << 111 << "";
    }
    void simpleCommands() {
        QFETCH(int, id);
        QFETCH(QString, event);
        Fixture f;
        // Any integer is cast to CommandId, including one that matches no command.
        f.controller.dispatch(static_cast<CommandId>(id));
        const std::vector<std::string> expected =
            event.isEmpty() ? std::vector<std::string>{}
                            : std::vector<std::string>{event.toStdString()};
        QCOMPARE(f.view.events, expected);
        // None of these commands touches the library.
        QVERIFY(f.library.calls.empty());
    }

    void upgrade_data() {
        QTest::addColumn<int>("row");  // 0: version 300, 1: version 259, 2: version 260
        QTest::addColumn<QString>("typed");
        // Each entry names a library function and the status it returns, split at the "=".
        QTest::addColumn<QStringList>("script");  // function=status pairs
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");

        QTest::newRow("260 logs in with the empty password")
            << 2 << "" << QStringList{} << false << "login(2,)"
            << "Upgrade completed successfully."
            << "Upgrade complete";
        QTest::newRow("259 asks for the password")
            << 1 << "secret" << QStringList{} << true << "login(1,secret)"
            << "Upgrade completed successfully."
            << "Upgrade complete";
        // Status -12 from the login is reported as "Not logged in".
        QTest::newRow("refused login")
            << 1 << "wrong" << QStringList{"login=-12"} << true << "login(1,wrong)"
            << "Upgrade failed. (Not logged in)"
            << "Error";
        QTest::newRow("failed upload")
            << 0 << "" << QStringList{"upgradeKernel=-2"} << false << "login(0,)"
            << "Upgrade failed. (Timeout)"
            << "Error";
        // A failed logout after the upload is still reported as a failed upgrade.
        QTest::newRow("failed logout after upload")
            << 0 << "" << QStringList{"logout=-3"} << false << "login(0,)"
            << "Upgrade failed. (Socket error)"
            << "Error";
    }
    void upgrade() {
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QStringList, script);
        QFETCH(bool, asked);
        QFETCH(QString, login);
        QFETCH(QString, text);
        QFETCH(QString, caption);

        Fixture f;
        f.searchThree();
        for (const QString& entry : script) {
            const QStringList parts = entry.split('=');
            f.library.fail(parts[0].toStdString(), parts[1].toInt());
        }
        f.view.selectedRow = row;
        // The typed text is used only when the dialog is asked for, that is, for version 259.
        f.view.passwordTyped = typed.toStdString();
        f.controller.dispatch(CommandId::ToolbarUpgrade);

        // Only version 259 opens the password dialog; versions 300 and 260 log in with the empty
        // password.
        QCOMPARE(f.view.passwordDialogs, asked ? 1 : 0);
        QCOMPARE(f.library.calls.at(0), login.toStdString());
        // The popup is hidden before the result box, so the box never appears under the popup.
        const std::vector<std::string> busy = {"busy Updating Firmware|Please wait...", "hideBusy",
                                               "message " + text.toStdString()};
        QCOMPARE(f.view.events, busy);
        QCOMPARE(f.view.messages.back().second, caption.toStdString());
        // A refused login neither uploads nor logs out.
        if (text.contains("Not logged in")) {
            // A refused login is the only library call: there is no upload and no logout.
            QCOMPARE(f.library.calls.size(), std::size_t(1));
        } else {
            // The file name comes from the recording view's default answer.
            QCOMPARE(f.library.calls.at(2),
                     "upgradeKernel(" + std::to_string(row) + ",/srv/firmware/v300.frm)");
        }
    }

    void upgradePasswordLivesAcrossAttempts() {
        Fixture f;
        f.searchThree();
        f.view.selectedRow = 1;  // version 259

        // Cancelling the file dialog keeps the typed password...
        f.view.passwordTyped = "first";
        // A cleared firmware file stands for a cancelled file dialog.
        f.view.firmwareFile.reset();
        f.controller.dispatch(CommandId::Upgrade);
        // The password typed before the cancel is kept for the next attempt.
        QCOMPARE(f.controller.upgradePassword(), std::string("first"));
        QVERIFY(f.library.calls.empty());

        // ...and OK on an empty field logs in with it.
        f.view.passwordTyped.clear();
        f.view.firmwareFile = "/tmp/a.frm";
        f.controller.dispatch(CommandId::Upgrade);
        // OK on an empty field keeps the stored password "first", which is then used for the
        // login.
        QCOMPARE(f.library.calls.at(0), std::string("login(1,first)"));

        // Cancel in the password dialog stops before the file dialog.
        f.view.passwordResult = vkr::app::DialogResult::Cancel;
        f.view.passwordTyped = "other";
        const int files = f.view.fileDialogs;
        f.controller.dispatch(CommandId::Upgrade);
        // Cancel in the password dialog stops before the file dialog, and the stored password
        // stays "first".
        QCOMPARE(f.view.fileDialogs, files);
        QCOMPARE(f.controller.upgradePassword(), std::string("first"));

        // An appliance of version 260 or later empties it.
        f.view.selectedRow = 2;
        f.controller.dispatch(CommandId::Upgrade);
        // Version 260 does not ask for a password and resets the stored one to empty.
        QCOMPARE(f.controller.upgradePassword(), std::string());
    }

    // shutdown detaches all three appliances and leaves the table empty.
    void shutdownDetachesEverything() {
        Fixture f;
        f.searchThree();
        f.controller.shutdown();
        QCOMPARE(f.library.countCalls("detach"), std::size_t(3));
        QVERIFY(f.library.attached.empty());
        QCOMPARE(f.table.count(), 0u);
    }
};

// QTEST_GUILESS_MAIN creates only a QCoreApplication, since the controller is tested without any
// widget.
QTEST_GUILESS_MAIN(ShellControllerTest)
#include "ShellControllerTest.moc"
