/*
 * Tests ConfigWorkflow through opening, filling, status streaming, saving and closing, using
 * recording fakes for the view, shell and connection and a logging vendor library, all writing one
 * EventLog. Appliance callbacks are simulated by calling the listener the workflow set on the
 * connection. The work those callbacks post runs only when a test calls shell.drain() or
 * drainUntil, and tests then compare the log, the messages or the view's controls. makeRecord
 * builds a DeviceRecord whose detail fetch is wiped from the log. openAndFill brings a session to
 * the open, filled state with the log and messages cleared.
 */
#include "config/ConfigWorkflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "ConfigFakes.h"
#include "FakeVendorLibrary.h"
#include "base/Ipv4.h"

namespace vkr::config {
namespace {

using devices::DeviceRecord;
using devices::testing::FakeVendorLibrary;
using devices::testing::RecordingMessageSink;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace config::fakes;

// Turns a dotted literal into the integer form that the fake library and the settings report hold.
// Only valid literals are passed here.
std::uint32_t ip(const std::string& text) {
    return base::parseIpv4(text).value();
}

// mkdtemp rewrites the XXXXXX in place, so the pattern must be a mutable buffer. The fixture's
// destructor removes the directory.
std::filesystem::path makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "config-test-XXXXXX").string();
    return mkdtemp(pattern.data());
}

// The fake library, also writing its changing calls into the shared log.
class LoggingLibrary : public FakeVendorLibrary {
public:
    explicit LoggingLibrary(EventLog& log) : log_(log) {}
    // Each changing call runs the fake first, then logs the entry the fake just recorded.
    std::int32_t login(std::int32_t h, const char* p) override {
        return logged(FakeVendorLibrary::login(h, p));
    }
    std::int32_t logout(std::int32_t h) override { return logged(FakeVendorLibrary::logout(h)); }
    std::int32_t setIPConfig(std::int32_t h, std::int32_t i, std::int32_t s) override {
        return logged(FakeVendorLibrary::setIPConfig(h, i, s));
    }
    std::int32_t setIP(std::int32_t h, std::int32_t i, std::uint32_t a) override {
        return logged(FakeVendorLibrary::setIP(h, i, a));
    }
    std::int32_t setNetmask(std::int32_t h, std::int32_t i, std::uint32_t a) override {
        return logged(FakeVendorLibrary::setNetmask(h, i, a));
    }
    std::int32_t setGateway(std::int32_t h, std::int32_t i, std::uint32_t a) override {
        return logged(FakeVendorLibrary::setGateway(h, i, a));
    }
    std::int32_t setName(std::int32_t h, const char* n) override {
        return logged(FakeVendorLibrary::setName(h, n));
    }

private:
    // calls.back() is the entry the base call just added, so the log reads "lib.login(0,)". The
    // status is appended only when it is not DSC_OK, as in "lib.login(0,) -> -1".
    std::int32_t logged(std::int32_t status) {
        log_.push_back("lib." + calls.back() +
                       (status == DSC_OK ? "" : " -> " + std::to_string(status)));
        return status;
    }
    EventLog& log_;
};

class ConfigWorkflowTest : public ::testing::Test {
protected:
    ConfigWorkflowTest() {
        lib.ifConfig = {{1, ip("192.168.1.20"), ip("255.255.255.0"), ip("192.168.1.1")}};
        lib.name = "vkr-1";
        shell.typedPassword = "secret";
    }
    // Removes the temporary directory together with any debug.xml written into it.
    ~ConfigWorkflowTest() override { std::filesystem::remove_all(reportDir); }

    // Firmware 300 passes the 260 floor. fetchDetails copies the library's interface, DHCP and
    // name state into the record, so library fields must be set before this call. The log is then
    // cleared so tests see only the workflow's events.
    std::unique_ptr<DeviceRecord> makeRecord(std::uint32_t version = 300, std::int32_t handle = 0) {
        auto record =
            std::make_unique<DeviceRecord>(lib, handle, FakeVendorLibrary::makeResult(version));
        RecordingMessageSink sink;
        record->fetchDetails(sink);
        log.clear();
        return record;
    }

    // Opens the record and lets the appliance accept the login and report.
    void openAndFill(DeviceRecord& record,
                     const protocol::SettingsReport& report = defaultReport()) {
        // openConfiguration sets the workflow as the connection's listener; the ASSERT guards the
        // calls that follow.
        workflow.openConfiguration(&record);
        ASSERT_NE(connection.listener, nullptr);
        connection.listener->onLoginAccepted();
        connection.listener->onSettingsReport(report);
        // Runs the posted login and report handling, which fills the view.
        shell.drain();
        log.clear();
        shell.messages.clear();
    }

    // Gives the sends an unchanged save is expected to make: setDebug(0), interval 60, one
    // broadcast address and syslog server 10.0.0.5.
    static protocol::SettingsReport defaultReport() {
        protocol::SettingsReport report;
        report.debug = 0;
        report.syslogServer = ip("10.0.0.5");
        report.broadcastInterval = 60;
        report.serialNumber = 513;
        report.broadcastAddresses[0] = ip("192.168.1.255");
        return report;
    }

    void save() {
        // Part of saving runs at once and the commit is posted with a delay, so the drain is what
        // completes it.
        workflow.saveConfiguration();
        shell.drain();
    }

    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& e : log) {
            // rfind at position 0 is a prefix test: only "send." entries are kept.
            if (e.rfind("send.", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Declared first because the library and every fake hold a reference to it. reportDir is
    // created before the workflow that receives it.
    EventLog log;
    LoggingLibrary lib{log};
    RecordingView view{log};
    FakeShell shell{log};
    RecordingConnection connection{log};
    std::filesystem::path reportDir = makeTempDir();
    ConfigWorkflow workflow{view, shell, connection, lib, reportDir};
};

// --- opening ----------------------------------------------------------------

TEST_F(ConfigWorkflowTest, FirmwareBelow260IsRefusedBeforeThePasswordDialog) {
    auto old = makeRecord(259);
    // Firmware 259 gets only the error message, with no password dialog, yet the record still
    // becomes the current device.
    workflow.openConfiguration(old.get());
    EXPECT_EQ(workflow.currentDevice(), old.get());
    EXPECT_THAT(log,
                ElementsAre("message(The firmware version on the server is not supported by this "
                            "utility.\nPlease update the firmware.|Error)"));

    log.clear();
    auto ok = makeRecord(260);
    workflow.openConfiguration(ok.get());
    // Opening closes any earlier session before it connects.
    EXPECT_THAT(log, ElementsAre("passwordDialog", "busy(Connecting to server|Connecting...)",
                                 "close", "connect(192.168.1.20)"));
    EXPECT_EQ(connection.sessionPassword, "secret");
}

TEST_F(ConfigWorkflowTest, OpeningOutcomes) {
    struct Case {
        const char* name;
        bool dialogCancelled;
        protocol::ConnectResult result;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"dialog cancelled", true, protocol::ConnectResult::Connected, {"passwordDialog"}},
        {"connected",
         false,
         protocol::ConnectResult::Connected,
         {"passwordDialog", "busy(Connecting to server|Connecting...)", "close",
          "connect(192.168.1.20)"}},
        {"connect failed",
         false,
         protocol::ConnectResult::ConnectFailed,
         {"passwordDialog", "busy(Connecting to server|Connecting...)", "close",
          "connect(192.168.1.20)", "hideBusy", "message(Unable to connect to server.|Error)"}},
        {"name not resolved",
         false,
         protocol::ConnectResult::ResolveFailed,
         {"passwordDialog", "busy(Connecting to server|Connecting...)", "close",
          "connect(192.168.1.20)", "message(Unable to connect to server|Error)", "hideBusy",
          "message(Unable to connect to server.|Error)"}},
    };
    // The same record is opened once per case. Each case clears the log and sets the dialog and
    // connect outcome first.
    auto record = makeRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        shell.cancelPassword = c.dialogCancelled;
        connection.connectResult = c.result;
        workflow.openConfiguration(record.get());
        EXPECT_EQ(log, c.expected);
        // The main window stays disabled only after a successful connect. A cancelled dialog or a
        // failed connect leaves it enabled.
        EXPECT_EQ(shell.mainWindowEnabled,
                  c.result == protocol::ConnectResult::Connected ? c.dialogCancelled : true);
    }
}

TEST_F(ConfigWorkflowTest, EmptyPasswordAndRecordWithoutInterfaceConfigConnectToZeroAddress) {
    DeviceRecord bare(lib, 0, FakeVendorLibrary::makeResult(300));  // details never fetched
    shell.typedPassword = "";
    workflow.openConfiguration(&bare);
    EXPECT_THAT(log, Contains("connect(0.0.0.0)"));
    EXPECT_EQ(connection.sessionPassword, "");
    connection.listener->onLoginAccepted();
    shell.drain();
    EXPECT_EQ(view.text(Control::ipAddressField), "0.0.0.0");
    EXPECT_EQ(view.text(Control::netmaskField), "0.0.0.0");
    EXPECT_EQ(view.text(Control::gatewayField), "0.0.0.0");
}

TEST_F(ConfigWorkflowTest, RefusedLoginAndTimeOutHideTheBusyPopupAndSayWhy) {
    auto record = makeRecord();
    workflow.openConfiguration(record.get());
    // The refusal arrives as a callback. Its handling is posted, so nothing shows until the drain.
    connection.listener->onLoginRefused();
    EXPECT_THAT(log, Not(Contains("hideBusy"))) << "nothing may run before it is drained";
    shell.drain();
    EXPECT_THAT(shell.messages.back().text, "Incorrect password");
    EXPECT_EQ(shell.messages.back().caption, "Login");
    EXPECT_TRUE(shell.mainWindowEnabled);
    EXPECT_FALSE(view.visible);

    // The same record can be opened again after a refused login.
    workflow.openConfiguration(record.get());
    connection.listener->onConnectTimeout();
    shell.drain();
    EXPECT_EQ(shell.messages.back().text, "Connection timed out.");
    EXPECT_EQ(shell.messages.back().caption, "Connection");
    EXPECT_FALSE(shell.busy);
    EXPECT_TRUE(shell.mainWindowEnabled);
}

// --- filling ----------------------------------------------------------------

TEST_F(ConfigWorkflowTest, FillShowsTheWindowWithTheRecordAndTheSessionPassword) {
    auto record = makeRecord();
    // Leftover confirm text and debug lines must both be cleared by the fill.
    view.setText(Control::confirmField, "left over");
    view.appendDebugLine("old line");
    workflow.openConfiguration(record.get());
    // Drops the opening events so that only the fill's events are compared.
    log.clear();
    connection.listener->onLoginAccepted();
    shell.drain();

    EXPECT_THAT(log, ElementsAre("hideBusy", "view.show", "main.disable"));
    EXPECT_TRUE(workflow.isOpen());
    EXPECT_FALSE(shell.mainWindowEnabled);
    EXPECT_FALSE(view.isChecked(Control::dhcpCheckBox));
    for (auto c : {Control::ipAddressField, Control::netmaskField, Control::gatewayField}) {
        EXPECT_TRUE(view.isEnabled(c));
    }
    EXPECT_EQ(view.text(Control::ipAddressField), "192.168.1.20");
    EXPECT_EQ(view.text(Control::netmaskField), "255.255.255.0");
    EXPECT_EQ(view.text(Control::gatewayField), "192.168.1.1");
    EXPECT_EQ(view.text(Control::hostnameField), "vkr-1");
    EXPECT_EQ(view.text(Control::passwordField), "secret");
    EXPECT_EQ(view.text(Control::confirmField), "");
    EXPECT_EQ(view.text(Control::debugTextField), "");
}

TEST_F(ConfigWorkflowTest, DhcpStateFollowsEachOpenedRecordAndTheClicks) {
    // Set before makeRecord, since the record takes its DHCP state from the library when it
    // fetches details.
    lib.dhcp = 1;
    auto withDhcp = makeRecord();
    openAndFill(*withDhcp);
    EXPECT_TRUE(view.isChecked(Control::dhcpCheckBox));
    EXPECT_FALSE(view.isEnabled(Control::ipAddressField));
    EXPECT_FALSE(view.isEnabled(Control::gatewayField));
    workflow.closeConfiguration();

    lib.dhcp = 0;
    auto without = makeRecord();
    openAndFill(*without);
    EXPECT_FALSE(view.isChecked(Control::dhcpCheckBox));
    EXPECT_TRUE(view.isEnabled(Control::netmaskField));

    // The click handler reads the checkbox from the view and enables or disables the three address
    // fields to match.
    view.setChecked(Control::dhcpCheckBox, true);
    view.listener->notifyDhcpClicked();
    EXPECT_FALSE(view.isEnabled(Control::ipAddressField));
    EXPECT_FALSE(view.isEnabled(Control::netmaskField));
    EXPECT_FALSE(view.isEnabled(Control::gatewayField));
    view.setChecked(Control::dhcpCheckBox, false);
    view.listener->notifyDhcpClicked();
    EXPECT_TRUE(view.isEnabled(Control::ipAddressField));
}

TEST_F(ConfigWorkflowTest, SettingsReportFillsItsControlsAndTheRecordSerial) {
    auto record = makeRecord();
    protocol::SettingsReport report;
    report.debug = 2;  // on only when exactly 1
    report.syslogServer = 0;
    report.broadcastInterval = 300;
    report.serialNumber = 513;
    report.broadcastAddresses[0] = ip("10.1.2.255");
    report.broadcastAddresses[9] = ip("10.9.9.255");
    // Pre-ticked, so the test shows that a report with debug 2 clears the box.
    view.setChecked(Control::debugCheckBox, true);
    openAndFill(*record, report);

    EXPECT_FALSE(view.isChecked(Control::debugCheckBox));
    EXPECT_EQ(view.text(Control::broadcastAddressField0), "10.1.2.255");
    // An empty slot is shown as 0.0.0.0.
    EXPECT_EQ(view.text(broadcastAddressField(4)), "0.0.0.0");
    EXPECT_EQ(view.text(Control::broadcastAddressField9), "10.9.9.255");
    EXPECT_EQ(view.text(Control::frequencyField), "300");
    EXPECT_FALSE(view.isChecked(Control::syslogCheckBox));
    EXPECT_FALSE(view.isEnabled(Control::syslogServerField));
    EXPECT_EQ(view.text(Control::syslogServerField), "0.0.0.0");
    EXPECT_EQ(record->serialNumber(), 513u);
    EXPECT_EQ(view.text(Control::serialField), "513");

    report.debug = 1;
    report.syslogServer = ip("10.0.0.5");
    // A later report on the same session updates the same controls again.
    connection.listener->onSettingsReport(report);
    shell.drain();
    EXPECT_TRUE(view.isChecked(Control::debugCheckBox));
    EXPECT_TRUE(view.isChecked(Control::syslogCheckBox));
    EXPECT_TRUE(view.isEnabled(Control::syslogServerField));
    EXPECT_EQ(view.text(Control::syslogServerField), "10.0.0.5");

    view.setChecked(Control::syslogCheckBox, false);
    view.listener->notifySyslogClicked();
    EXPECT_FALSE(view.isEnabled(Control::syslogServerField));
}

TEST_F(ConfigWorkflowTest, StatusStreamUpdatesTimeLabelsDebugTextAndShowsPasswordStatus) {
    auto record = makeRecord();
    openAndFill(*record);
    auto* l = connection.listener;
    // Kinds arrive as 1, 7, then 0, and the time text is shown for each. The last kind, 0, leaves
    // currentTime as the label.
    l->onTimeStatus(1, "12:00:01");
    l->onDebugText("first");
    l->onTimeStatus(7, "12:00:02");  // unknown kind: text only
    l->onDebugText("second");
    l->onTimeStatus(0, "12:00:03");
    l->onPasswordStatus(true);
    l->onPasswordStatus(false);

    // Nothing touches the view before the posted work runs, then all of it in order.
    EXPECT_EQ(view.text(Control::debugTextField), "");
    // Posted work is run until nothing is queued.
    shell.drainUntil([&] { return shell.pending() == 0; });
    EXPECT_EQ(view.text(Control::debugTextField), "first\r\nsecond\r\n");
    EXPECT_EQ(view.text(Control::timeField), "12:00:03");
    EXPECT_EQ(view.timeLabel, TimeLabel::currentTime);
    // One password status per session: the repeat is not shown.
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].text, "Password set");
    EXPECT_EQ(shell.messages[0].caption, "");
}

TEST_F(ConfigWorkflowTest, PasswordStatusFloodOpensOneMessageBoxPerSession) {
    auto record = makeRecord();
    // Two sessions, one per status value. openAndFill clears the messages, so each session's
    // single message is checked alone.
    for (bool set : {false, true}) {
        openAndFill(*record);
        const std::size_t postsBefore = shell.pending();
        for (int i = 0; i < 500; ++i) {
            connection.listener->onPasswordStatus(set);
        }
        // 500 identical statuses add just one post to the queue.
        EXPECT_EQ(shell.pending(), postsBefore + 1);  // the GUI queue is not flooded either
        shell.drain();
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_EQ(shell.messages[0].text, set ? "Password set" : "Password not set");
        workflow.closeConfiguration();
        // Closing and draining drops the session's leftovers before the next one opens.
        shell.drain();
    }
}

TEST_F(ConfigWorkflowTest, TimeAndReportFloodCostsOnePostAndShowsTheLatest) {
    auto record = makeRecord();
    openAndFill(*record);
    const std::size_t postsBefore = shell.pending();
    // 1000 reports and time frames cost one post, and the drain shows the last of them. The serial
    // is 1000 + 999 = 1999 and the interval is 999. Kind 1 at i = 500 sets the lastContact label,
    // and the kind 7 frames after it leave it.
    for (std::uint32_t i = 0; i < 1000; ++i) {
        auto report = defaultReport();
        report.serialNumber = 1000 + i;
        report.broadcastInterval = static_cast<std::uint16_t>(i);
        connection.listener->onSettingsReport(report);
        connection.listener->onTimeStatus(i == 500 ? 1 : 7, "t" + std::to_string(i));
    }
    EXPECT_EQ(shell.pending(), postsBefore + 1);
    shell.drain();
    EXPECT_EQ(record->serialNumber(), 1999u);
    EXPECT_EQ(view.text(Control::frequencyField), "999");
    EXPECT_EQ(view.text(Control::timeField), "t999");
    EXPECT_EQ(view.timeLabel, TimeLabel::lastContact);  // kind 7 after it kept the label

    // The next frames post again, and a closed session's pending ones go with it.
    connection.listener->onTimeStatus(0, "again");
    shell.drain();
    EXPECT_EQ(view.text(Control::timeField), "again");
    EXPECT_EQ(view.timeLabel, TimeLabel::currentTime);
    // Posted but not yet run when the session closes, so "late" never reaches the view.
    connection.listener->onTimeStatus(1, "late");
    workflow.closeConfiguration();
    shell.drain();
    EXPECT_EQ(view.text(Control::timeField), "again");
}

TEST_F(ConfigWorkflowTest, KindSevenLeavesTheLastContactLabelShown) {
    auto record = makeRecord();
    openAndFill(*record);
    connection.listener->onTimeStatus(1, "a");
    connection.listener->onTimeStatus(7, "b");
    shell.drain();
    EXPECT_EQ(view.timeLabel, TimeLabel::lastContact);
    EXPECT_EQ(view.text(Control::timeField), "b");
}

TEST_F(ConfigWorkflowTest, CallbacksOfAClosedSessionAreDropped) {
    auto record = makeRecord();
    openAndFill(*record);
    connection.listener->onDebugText("late line");
    connection.listener->onLoginAccepted();
    // Both callbacks are queued before the close and must do nothing afterwards.
    workflow.closeConfiguration();  // the operator cancelled before they ran
    log.clear();
    shell.drain();
    EXPECT_THAT(log, IsEmpty());
    EXPECT_FALSE(view.visible);
    EXPECT_EQ(view.text(Control::debugTextField), "");
}

TEST_F(ConfigWorkflowTest, DebugLinesWaitingOnOnePostArriveAsOneBatchInOrder) {
    auto record = makeRecord();
    openAndFill(*record);
    // As many as may wait without holding the session's thread up.
    std::string expected;
    // Exactly kMaxPendingDebugLines lines share one post and arrive as one batch. The field reads
    // each line back followed by "\r\n".
    for (std::size_t i = 0; i < kMaxPendingDebugLines; ++i) {
        connection.listener->onDebugText("line " + std::to_string(i));
        expected += "line " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(shell.pending(), 1u);
    shell.drain();
    EXPECT_THAT(view.debugBatches, ElementsAre(kMaxPendingDebugLines));
    EXPECT_EQ(view.text(Control::debugTextField), expected);

    // Once drained, the next line posts again.
    connection.listener->onDebugText("after");
    EXPECT_EQ(shell.pending(), 1u);
    shell.drain();
    EXPECT_THAT(view.debugBatches, ElementsAre(kMaxPendingDebugLines, 1u));
    EXPECT_EQ(view.text(Control::debugTextField), expected + "after\r\n");
}

TEST_F(ConfigWorkflowTest, ADebugPostDroppedWithItsSessionDoesNotStallTheNextOne) {
    auto record = makeRecord();
    openAndFill(*record);
    connection.listener->onDebugText("old session");
    // The old session's post is left queued while a new session opens.
    workflow.closeConfiguration();  // its post is still queued, and will be dropped
    openAndFill(*record);
    connection.listener->onDebugText("new session");
    shell.drain();
    EXPECT_EQ(view.text(Control::debugTextField), "new session\r\n");
}

TEST_F(ConfigWorkflowTest, DebugFloodFromTheSessionThreadLosesAndReordersNoLine) {
    auto record = makeRecord();
    openAndFill(*record);
    constexpr int kLines = 20000;
    // A real second thread posts while the test thread drains, so queueing and draining overlap.
    std::thread session([this] {
        for (int i = 0; i < kLines; ++i) {
            connection.listener->onDebugText(std::to_string(i));
        }
    });
    // Stops once all 20000 lines have arrived or ten seconds pass. The join and the final drain
    // then settle whatever remains.
    const bool all = shell.drainUntil([&] { return view.debug.lineCount() == kLines; });
    session.join();
    shell.drain();
    ASSERT_TRUE(all);
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        expected += std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(view.text(Control::debugTextField), expected);
}

TEST_F(ConfigWorkflowTest, AReceiveThreadWaitingForTheWindowIsLetGoWhenTheSessionEnds) {
    auto record = makeRecord();
    openAndFill(*record);
    // The window takes nothing: the session's thread must wait once the
    // pending lines are full, and closing must not wait for it in turn.
    auto flood = std::async(std::launch::async, [this] {
        for (std::size_t i = 0; i < kMaxPendingDebugLines + 10; ++i) {
            connection.listener->onDebugText("x");
        }
    });
    EXPECT_EQ(flood.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    workflow.closeConfiguration();
    ASSERT_EQ(flood.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    flood.get();

    // The next session's lines are taken again.
    openAndFill(*record);
    connection.listener->onDebugText("next");
    shell.drain();
    EXPECT_EQ(view.text(Control::debugTextField), "next\r\n");
}

// --- Save -------------------------------------------------------------------

TEST_F(ConfigWorkflowTest, SaveAppliesEverySettingInItsFixedOrder) {
    auto record = makeRecord();
    openAndFill(*record);
    // Ticking debug is expected to send setDebug(1).
    view.setChecked(Control::debugCheckBox, true);
    view.setText(Control::ipAddressField, "192.168.1.30");
    view.setText(Control::netmaskField, "255.255.0.0");
    view.setText(Control::gatewayField, "192.168.1.254");
    view.setText(Control::hostnameField, "clock-2");
    view.setText(Control::frequencyField, "300");
    view.setText(Control::broadcastAddressField0, "192.168.1.255");
    view.setText(broadcastAddressField(3), "10.0.0.255");
    view.setText(broadcastAddressField(5), "");
    view.setText(broadcastAddressField(7), "0.0.0.0");
    view.setText(Control::broadcastAddressField9, "172.16.255.255");
    view.setChecked(Control::syslogCheckBox, true);
    view.setText(Control::syslogServerField, "10.0.0.9");
    view.setText(Control::passwordField, "newpass");
    view.setText(Control::confirmField, "newpass");

    save();

    // Expected order: library login, debug, the three addresses, name, interval, broadcast
    // addresses, syslog, password, logout, then the 1000 ms wait before the commit. The success
    // message and teardown follow the commit. The first login uses an empty password and, with no
    // status suffix, succeeds.
    EXPECT_THAT(log, ElementsAreArray(std::vector<std::string>{
                         "lib.login(0,)",
                         "send.setDebug(1)",
                         "lib.setIP(0,1," + std::to_string(ip("192.168.1.30")) + ")",
                         "lib.setNetmask(0,1," + std::to_string(ip("255.255.0.0")) + ")",
                         "lib.setGateway(0,1," + std::to_string(ip("192.168.1.254")) + ")",
                         "lib.setName(0,clock-2)",
                         "send.setBroadcastInterval(300)",
                         "send.setBroadcastAddresses(3,192.168.1.255,10.0.0.255,172.16.255.255)",
                         "send.setSyslogServer(10.0.0.9)",
                         "send.setPassword(newpass)",
                         "lib.logout(0)",
                         "wait(1000)",
                         "send.commit",
                         "message(Settings saved successfully.|Saved)",
                         "clearPassword",
                         "close",
                         "view.hide",
                         "main.enable",
                         "main.focus",
                     }));
    EXPECT_EQ(record->hostname(), "clock-2");
    EXPECT_FALSE(workflow.isOpen());
    EXPECT_EQ(connection.sessionPassword, "") << "closing wipes the new password too";
}

// The password field still holds the session's "secret" and confirm is empty, so no setPassword is
// sent. The other protocol settings are sent even though unchanged.
TEST_F(ConfigWorkflowTest, UnchangedSaveStillSendsTheProtocolSettingsButNoLibraryChange) {
    auto record = makeRecord();
    openAndFill(*record);
    save();
    EXPECT_EQ(lib.countCalls("setIP") + lib.countCalls("setNetmask") +
                  lib.countCalls("setGateway") + lib.countCalls("setName") +
                  lib.countCalls("setIPConfig"),
              0u);
    EXPECT_THAT(sends(), ElementsAre("send.setDebug(0)", "send.setBroadcastInterval(60)",
                                     "send.setBroadcastAddresses(1,192.168.1.255)",
                                     "send.setSyslogServer(10.0.0.5)", "send.commit"));
    EXPECT_EQ(shell.messages.back().text, "Settings saved successfully.");
}

TEST_F(ConfigWorkflowTest, DhcpTickedSkipsTheThreeAddressFieldsEvenWhenTheyHoldGarbage) {
    auto record = makeRecord();
    openAndFill(*record);
    view.setChecked(Control::dhcpCheckBox, true);
    view.setText(Control::ipAddressField, "10.0.0.");  // not read while DHCP is on
    view.setText(Control::gatewayField, "1.2.3.4");
    save();
    // The checkbox gives setIPConfig(0,1,1): handle 0, interface 1, DHCP on. The unparseable IP
    // text is never validated.
    EXPECT_EQ(lib.countCalls("setIPConfig"), 1u);
    EXPECT_THAT(lib.calls, Contains("setIPConfig(0,1,1)"));
    EXPECT_EQ(lib.countCalls("setIP") + lib.countCalls("setGateway"), 0u);
    EXPECT_EQ(record->dhcpEnabled(), 1);
}

TEST_F(ConfigWorkflowTest, SyslogUntickedSendsZeroWhateverTheFieldHolds) {
    auto record = makeRecord();
    openAndFill(*record);
    view.setChecked(Control::syslogCheckBox, false);
    view.setText(Control::syslogServerField, "10.0.0.77");
    save();
    EXPECT_THAT(sends(), Contains("send.setSyslogServer(0.0.0.0)"));
}

TEST_F(ConfigWorkflowTest, PasswordCases) {
    struct Case {
        const char* name;
        std::string password;
        std::string confirm;
        std::vector<std::string> expectedMessages;
        bool sendsPassword;
    };
    // A 15-character password is sent. A 16-character one stops the whole save before login and
    // leaves the window open. A mismatch only warns, and the save goes on.
    const std::vector<Case> cases = {
        {"unchanged", "secret", "", {"Settings saved successfully."}, false},
        {"mismatched",
         "other",
         "",
         {"Passwords do not match. Ignoring...", "Settings saved successfully."},
         false},
        {"changed", "fifteen-chars-x", "fifteen-chars-x", {"Settings saved successfully."}, true},
        {"over 15 characters",
         "sixteen-chars-xy",
         "sixteen-chars-xy",
         {"The new password is longer than 15 characters."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = makeRecord();
        openAndFill(*record);
        view.setText(Control::passwordField, c.password);
        view.setText(Control::confirmField, c.confirm);
        save();
        std::vector<std::string> texts;
        for (const auto& m : shell.messages) {
            texts.push_back(m.text);
        }
        EXPECT_EQ(texts, c.expectedMessages);
        EXPECT_EQ(std::count(log.begin(), log.end(), "send.setPassword(" + c.password + ")"),
                  c.sendsPassword ? 1 : 0);
        // A save refused on length leaves the session open, so it is closed here before the next
        // case.
        if (c.expectedMessages.back() == "The new password is longer than 15 characters.") {
            EXPECT_EQ(shell.messages.back().caption, "Password");
            EXPECT_THAT(sends(), IsEmpty());
            EXPECT_EQ(lib.countCalls("login"), 0u);
            EXPECT_TRUE(workflow.isOpen());
            workflow.closeConfiguration();
        }
        if (c.expectedMessages.front() == "Passwords do not match. Ignoring...") {
            EXPECT_EQ(shell.messages.front().caption, "Password match");
        }
        // The library's call list outlives each case, so it is cleared to keep countCalls("login")
        // per case.
        lib.calls.clear();
    }
}

TEST_F(ConfigWorkflowTest, AcceptedNewPasswordBecomesTheSessionPasswordUntilClose) {
    auto record = makeRecord();
    openAndFill(*record);
    view.setText(Control::passwordField, "fresh");
    view.setText(Control::confirmField, "fresh");
    // Without a drain the commit has not run yet, but the new password is already the session's.
    workflow.saveConfiguration();  // commit still pending
    EXPECT_EQ(connection.sessionPassword, "fresh");
    shell.drain();
    EXPECT_EQ(connection.sessionPassword, "");
}

TEST_F(ConfigWorkflowTest, LibraryLoginTriesEmptyThenSessionPasswordAndStopsWhenBothFail) {
    auto record = makeRecord();
    openAndFill(*record);
    // The empty login fails with -1, so the session password "secret" is tried and succeeds.
    lib.password = "secret";
    view.setText(Control::hostnameField, "renamed");
    save();
    EXPECT_THAT(log, ::testing::IsSupersetOf({"lib.login(0,) -> -1", "lib.login(0,secret)"}));
    EXPECT_EQ(shell.messages.back().text, "Settings saved successfully.");

    openAndFill(*record);
    lib.password = "unknown";
    view.setText(Control::hostnameField, "again");
    save();
    // With both logins failing the save stops at once: no send, no setter, only the error.
    EXPECT_THAT(log, ElementsAre("lib.login(0,) -> -1", "lib.login(0,secret) -> -1",
                                 "message(Error saving settings.|Error)"));
    EXPECT_TRUE(workflow.isOpen()) << "stays open, nothing changed, no logout";
    EXPECT_EQ(record->hostname(), "renamed");
}

TEST_F(ConfigWorkflowTest, ConnectionDroppedBeforeSaveNamesEveryProtocolSetting) {
    auto record = makeRecord();
    openAndFill(*record);
    // Every send now fails, while library setters still succeed.
    connection.sendsSucceed = false;
    view.setText(Control::hostnameField, "still-applied");
    save();
    EXPECT_EQ(record->hostname(), "still-applied")
        << "the library's settings go through regardless";
    ASSERT_FALSE(shell.messages.empty());
    EXPECT_EQ(shell.messages.back().caption, "Error");
    // Each protocol step is listed in save order with "(connection lost)", and the window closes.
    EXPECT_EQ(shell.messages.back().text,
              "These settings were not applied:\n"
              "Debug (connection lost)\n"
              "Broadcast Frequency (connection lost)\n"
              "Broadcast Addresses (connection lost)\n"
              "Syslog Server (connection lost)\n"
              "Commit (connection lost)");
    EXPECT_FALSE(workflow.isOpen());
}

TEST_F(ConfigWorkflowTest, ConnectionLostDuringTheWaitMeansNothingWasCommitted) {
    auto record = makeRecord();
    openAndFill(*record);
    workflow.saveConfiguration();
    // The loss arrives between the immediate part of the save and the delayed commit. The message
    // then names the earlier sends as well as the commit.
    connection.listener->onConnectionLost();  // the appliance went away before the commit
    connection.sendsSucceed = false;
    shell.drain();
    EXPECT_EQ(shell.messages.back().caption, "Error");
    EXPECT_THAT(shell.messages.back().text, HasSubstr("Debug (connection lost)"));
    EXPECT_THAT(shell.messages.back().text, HasSubstr("Commit (connection lost)"));
}

TEST_F(ConfigWorkflowTest, FailingSetterIsNamedWithTheStatusWords) {
    auto record = makeRecord();
    openAndFill(*record);
    // Injected failures make these setters return the given statuses. The message lists them in
    // save order with their status words.
    lib.fail("setName", DSC_E_TIMEOUT);
    lib.fail("setGateway", DSC_E_NOT_LOGGED_IN);
    view.setText(Control::hostnameField, "new-name");
    view.setText(Control::gatewayField, "192.168.1.2");
    save();
    EXPECT_THAT(sends(), Contains("send.commit")) << "the steps after a failure still run";
    EXPECT_EQ(shell.messages.back().caption, "Error");
    EXPECT_EQ(shell.messages.back().text,
              "These settings were not applied:\nGateway (Not logged in)\nHostname (Timeout)");
    // setName failed, so the record keeps its old name.
    EXPECT_EQ(record->hostname(), "vkr-1");
}

TEST_F(ConfigWorkflowTest, InvalidInputIsRefusedBeforeAnythingIsSent) {
    struct Case {
        Control control;
        std::string text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Control::ipAddressField, "192.168.1.",
         "The IP address \"192.168.1.\" is not a valid IPv4 address"},
        {Control::netmaskField, "255.255.255.256", "The subnet mask"},
        {Control::ipAddressField, "", "The IP address must be set when DHCP is off."},
        {Control::ipAddressField, "0.0.0.0", "The IP address must be set when DHCP is off."},
        {Control::netmaskField, "", "The subnet mask must be set when DHCP is off."},
        {broadcastAddressField(6), "10.0.0.1.2", "The broadcast address \"10.0.0.1.2\""},
        {Control::syslogServerField, "host", "The syslog server"},
        {Control::frequencyField, "65536", "The broadcast frequency must be a number"},
        {Control::frequencyField, "12a", "The broadcast frequency must be a number"},
        {Control::hostnameField, std::string(41, 'h'),
         "The hostname is longer than 40 characters."},
    };
    auto record = makeRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        openAndFill(*record);
        // Syslog is ticked so that the syslog server field is validated too.
        view.setChecked(Control::syslogCheckBox, true);
        view.setText(c.control, c.text);
        save();
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_THAT(shell.messages[0].text, HasSubstr(c.expected));
        EXPECT_EQ(shell.messages[0].caption, "Error");
        // The message must be the only log entry: no login and no send.
        EXPECT_THAT(log, ElementsAre(::testing::StartsWith("message(")));
        EXPECT_TRUE(workflow.isOpen());
        workflow.closeConfiguration();
    }
}

TEST_F(ConfigWorkflowTest, EmptyIntervalReadsAsZeroAndLargestIsAccepted) {
    auto record = makeRecord();
    // Empty text counts as 0, 65535 is the largest accepted value, and leading zeros are dropped.
    for (const auto& [text, sent] : std::vector<std::pair<std::string, std::string>>{
             {"", "0"}, {"65535", "65535"}, {"0000300", "300"}}) {
        openAndFill(*record);
        view.setText(Control::frequencyField, text);
        save();
        EXPECT_THAT(sends(), Contains("send.setBroadcastInterval(" + sent + ")")) << text;
    }
}

TEST_F(ConfigWorkflowTest, WhileTheCommitIsPendingSaveAndCancelAreIgnored) {
    auto record = makeRecord();
    openAndFill(*record);
    workflow.saveConfiguration();
    // Saving stays true between the immediate part of the save and the drained commit.
    ASSERT_TRUE(workflow.isSaving());
    const auto before = log;
    view.listener->notifySave();
    view.listener->notifyCancel();
    view.listener->notifyClose();
    EXPECT_EQ(log, before);
    shell.drain();
    // The ignored Save click did not add a second commit.
    EXPECT_EQ(std::count(log.begin(), log.end(), "send.commit"), 1);
    EXPECT_FALSE(view.visible);
}

// --- Cancel and close -----------------------------------------------------------

TEST_F(ConfigWorkflowTest, CancelAndTitleBarCloseSendNothingAndTearDownAlike) {
    auto record = makeRecord();
    for (bool byTitleBar : {false, true}) {
        openAndFill(*record);
        view.setText(Control::hostnameField, "not-saved");
        if (byTitleBar) {
            // The title-bar close and Cancel must give the same teardown.
            view.listener->notifyClose();
        } else {
            view.listener->notifyCancel();
        }
        EXPECT_THAT(
            log, ElementsAre("clearPassword", "close", "view.hide", "main.enable", "main.focus"));
        // Cancelling never logs in to the library, and the unsaved hostname is dropped.
        EXPECT_EQ(lib.countCalls("login"), 0u);
        EXPECT_EQ(connection.sessionPassword, "");
    }
}

TEST_F(ConfigWorkflowTest, SaveToFileWritesTheReportOrSaysWhyNot) {
    auto record = makeRecord();
    openAndFill(*record);
    view.setText(Control::timeField, "12:00:00");
    view.appendDebugLine("line");
    // Writes debug.xml into reportDir with the record's hostname, the serial from the report and
    // the debug text.
    view.listener->notifySaveToFile();
    std::ifstream in(reportDir / "debug.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("<Hostname>vkr-1</Hostname>"));
    EXPECT_THAT(text, HasSubstr("<SerialNumber>513</SerialNumber>"));
    EXPECT_THAT(text, HasSubstr("<DebugInfo>line\r\n</DebugInfo>"));
    EXPECT_THAT(shell.messages, IsEmpty());

    std::filesystem::remove_all(reportDir);  // the directory is gone: the write fails
    view.listener->notifySaveToFile();
    ASSERT_EQ(shell.messages.size(), 1u);
    // The message carries the system's error text for the failed write.
    EXPECT_EQ(shell.messages[0].text, "Unable to write debug.xml: No such file or directory");
    EXPECT_EQ(shell.messages[0].caption, "Error");
}

}  // namespace
}  // namespace vkr::config
