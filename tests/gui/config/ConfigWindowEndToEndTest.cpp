// The Configuration window, workflow and session together against
// vkr7200-sim (127.0.60.3x), driven through the window by objectName. With
// VKR_SCREENSHOT_DIR set, it also saves a picture of each filled tab there.
#include <arpa/inet.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

#include "config/Configuration.h"
#include "devices/DeviceTable.h"
#include "tests/support/SimProcess.h"

using namespace std::chrono_literals;
using vkr::config::Control;

namespace {

// The shell's services over the Qt event loop; boxes are recorded, not shown.
class QtTestShell : public vkr::config::ShellPort {
public:
    QStringList messages;  // "text|caption"
    std::string typedPassword;
    bool busy = false;
    bool mainWindowEnabled = true;

    // showBusy and hideBusy switch both flags together, so the main window counts as disabled for
    // as long as the busy state lasts.
    void showBusy(const std::string&, const std::string&) override {
        busy = true;
        mainWindowEnabled = false;
    }
    void hideBusy() override {
        busy = false;
        mainWindowEnabled = true;
    }
    void setMainWindowEnabled(bool on) override { mainWindowEnabled = on; }
    void focusMainWindow() override {}
    // Always answers with typedPassword and never with std::nullopt, so in these tests the
    // password dialog is never cancelled.
    std::optional<vkr::base::SecretString> runPasswordDialog() override {
        return vkr::base::SecretString(typedPassword);
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages << QString::fromStdString(text + "|" + caption);
    }
    void post(std::function<void()> f) override {
        // The queued connection runs f on a later turn of the event loop, not inside the caller.
        // The QTRY and qWait loops in the test are what let it run.
        QMetaObject::invokeMethod(&context_, std::move(f), Qt::QueuedConnection);
    }
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> f) override {
        // Bound to context_, so timers that have not yet fired are dropped when the shell is
        // destroyed.
        QTimer::singleShot(delay, &context_, std::move(f));
    }

private:
    // Context object for all posted and delayed work; its lifetime limits how long that work can
    // run.
    QObject context_;
};

}  // namespace

class ConfigWindowEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY2(
            sim.start({"--address", "127.0.60.30", "--password", "pw", "--hostname", "clock-east",
                       "--gateway", "127.0.60.1", "--serial", "72000513", "--debug",
                       "--debug-interval-ms", "300", "--state-file", dir.file("state.json")}),
            sim.error().c_str());
        library = vkr::devices::makeSdkVendorLibrary();
        table = std::make_unique<vkr::devices::DeviceTable>(*library);
        // inet_addr gives the address in network byte order, which is what enumerate is handed
        // here.
        QCOMPARE(table->enumerate(::inet_addr("127.0.60.30")), DSC_OK);
        record = table->lookup(0);
        QVERIFY(record != nullptr);
        // Any message during fetchDetails fails the test at once, with the message text as the
        // reason.
        struct Sink : vkr::devices::MessageSink {
            void showMessage(const std::string& text, const std::string&) override {
                QFAIL(text.c_str());
            }
        } sink;
        record->fetchDetails(sink);
        // Built with no parent, the recording shell, the shared library, default session options
        // and dir's path.
        configuration = std::make_unique<vkr::config::Configuration>(
            nullptr, shell, *library, vkr::protocol::SessionOptions{}, dir.path());
        window = configuration->window();
    }
    // Members are torn down in order: configuration goes first because it was given *library, the
    // library after the table built on it, and the simulator last.
    void cleanup() {
        configuration.reset();
        table.reset();
        library.reset();
        sim.stop();
    }

    void saveThroughTheWindowThenShowEachTab() {
        open();
        QCOMPARE(field("ipAddressField"), QStringLiteral("127.0.60.30"));
        QCOMPARE(field("hostnameField"), QStringLiteral("clock-east"));
        QCOMPARE(field("serialField"), QStringLiteral("72000513"));
        QCOMPARE(window->tabControl()->currentIndex(), 0);

        // Change settings on several tabs and press Enter: Save.
        window->showPage(3);
        // The field is emptied first, so the typed keys leave exactly "300" in it.
        window->setText(Control::frequencyField, "");
        QTest::keyClicks(window->findChild<QLineEdit*>("frequencyField"), "300");
        setAddress("broadcastAddressField0", "127.0.60.255");
        setAddress("broadcastAddressField5", "10.10.0.255");
        window->showPage(4);
        // The click ticks syslog, which must enable the server field before an address can be
        // typed into it.
        QTest::mouseClick(child<QAbstractButton>("syslogCheckBox"), Qt::LeftButton);
        QVERIFY(child<QWidget>("syslogServerField")->isEnabled());
        setAddress("syslogServerField", "127.0.60.5");
        window->showPage(2);
        auto* hostname = window->findChild<QLineEdit*>("hostnameField");
        // Everything is selected so that the typed text replaces the old hostname instead of being
        // appended to it.
        hostname->selectAll();
        QTest::keyClicks(hostname, "clock-west");

        // Measures the time from Enter until the window hides; the check further down expects at
        // least one second.
        QElapsedTimer wait;
        wait.start();
        QTest::keyClick(hostname, Qt::Key_Return);
        // The wait before the commit does not block: the window takes events
        // and a second Save does nothing.
        QTest::qWait(300);
        QVERIFY(window->isVisible());
        // A second Save arrives while the first is still waiting. The count of success messages
        // below proves that it was ignored.
        QTest::mouseClick(window->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        QVERIFY(wait.elapsed() >= 1000);
        QCOMPARE(shell.messages.last(), QStringLiteral("Settings saved successfully.|Saved"));
        // Exactly one success message proves that the second Save did not run another save.
        QCOMPARE(shell.messages.count(QStringLiteral("Settings saved successfully.|Saved")), 1);
        QVERIFY(shell.mainWindowEnabled);
        // The commit count is read from the simulator's state file and polled until the commit
        // lands.
        QTRY_VERIFY_WITH_TIMEOUT(commits() == 1, 5000);
        const auto state =
            vkr::test::SimProcess::applianceState(dir.file("state.json"), "127.0.60.30");
        QVERIFY2((*state)["hostname"] == "clock-west", state->dump().c_str());
        QVERIFY2((*state)["committed"]["broadcastInterval"] == 300, state->dump().c_str());
        QVERIFY2((*state)["committed"]["syslogServer"] == "127.0.60.5", state->dump().c_str());
        QVERIFY2((*state)["committed"]["broadcastAddresses"][1] == "10.10.0.255",
                 state->dump().c_str());

        // Open again: everything comes back from the appliance.
        open();
        // Polled because the fields fill in asynchronously after open() returns.
        QTRY_COMPARE_WITH_TIMEOUT(field("broadcastAddressField1"), QStringLiteral("10.10.0.255"),
                                  5000);
        QCOMPARE(field("hostnameField"), QStringLiteral("clock-west"));
        QCOMPARE(field("frequencyField"), QStringLiteral("300"));
        QVERIFY(window->isChecked(Control::syslogCheckBox));
        // The simulator was started with a 300 ms debug interval, so four debug lines arrive
        // within the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(child<QPlainTextEdit>("debugTextField")->blockCount() >= 4, 5000);
        const QString time = field("timeField");
        // A changed time field shows that the clock keeps updating while the window is open.
        QTRY_VERIFY_WITH_TIMEOUT(field("timeField") != time, 3000);

        const QString shots = qEnvironmentVariable("VKR_SCREENSHOT_DIR");
        // Pictures are taken only when VKR_SCREENSHOT_DIR is set; otherwise this step is skipped.
        if (!shots.isEmpty()) {
            const char* const names[] = {"information", "network", "system", "broadcast", "syslog"};
            for (int i = 0; i < 5; ++i) {
                window->showPage(i);
                // A short wait lets the newly shown tab paint before it is grabbed.
                QTest::qWait(50);
                QVERIFY(window->grab().save(QDir(shots).filePath(
                    QStringLiteral("screenshot-config-%1.png").arg(QLatin1String(names[i])))));
            }
        }

        // Cancel: closes and sends nothing.
        window->setText(Control::hostnameField, "not-saved");
        // Escape must hide the window at once. After the 300 ms wait the commit count must still
        // be 1, so the edited hostname was never sent.
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!window->isVisible());
        QTest::qWait(300);
        QCOMPARE(commits(), 1);
    }

private:
    void open() {
        // "pw" matches the --password given to the simulator.
        shell.typedPassword = "pw";
        // The serial field is cleared so that the wait below can tell freshly fetched data from
        // the previous open.
        window->setText(Control::serialField, "");
        configuration->openConfiguration(record);
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && !field("serialField").isEmpty(), 5000);
        // The main window must stay disabled while the configuration window is open.
        QVERIFY(!shell.mainWindowEnabled);
    }
    template <typename W>
    W* child(const char* name) {
        // qFatal stops the whole run when a name is missing, so the test never dereferences a null
        // pointer.
        auto* w = window->findChild<W*>(QString::fromLatin1(name));
        if (w == nullptr) {
            qFatal("no control %s", name);
        }
        return w;
    }
    QString field(const char* name) {
        QWidget* w = child<QWidget>(name);
        // A plain line edit gives its own text. Any other widget, such as an address field, is
        // read through its first child QLineEdit.
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            return edit->text();
        }
        return w->findChild<QLineEdit*>()->text();
    }
    void setAddress(const char* name, const char* text) {
        auto* edit = child<QWidget>(name)->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    }
    int commits() {
        const auto state =
            vkr::test::SimProcess::applianceState(dir.file("state.json"), "127.0.60.30");
        // Gives -1 when the state file has no entry for the address, so a poll on commits() cannot
        // mistake a missing state for zero.
        return state ? (*state)["commits"].get<int>() : -1;
    }

    // Declared first, so it is destroyed last, after the simulator and everything else that uses
    // its files.
    vkr::test::TempDir dir;
    vkr::test::SimProcess sim;
    QtTestShell shell;
    std::unique_ptr<vkr::devices::VendorLibrary> library;
    std::unique_ptr<vkr::devices::DeviceTable> table;
    vkr::devices::DeviceRecord* record = nullptr;
    std::unique_ptr<vkr::config::Configuration> configuration;
    vkr::config::ConfigurationWindow* window = nullptr;
};

QTEST_MAIN(ConfigWindowEndToEndTest)
#include "ConfigWindowEndToEndTest.moc"
