// The Configuration workflow against vkr7200-sim: the real session, the real
// vendor library, a recording view and a shell whose posted work the test runs.
// Addresses 127.0.60.x.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "ConfigFakes.h"
#include "config/ConfigWorkflow.h"
#include "devices/DeviceTable.h"
#include "protocol/ConfigSession.h"
#include "tests/support/SimProcess.h"

namespace vkr::config {
namespace {

using namespace std::chrono_literals;
using fakes::EventLog;
using fakes::FakeShell;
using fakes::RecordingView;
using test::SimProcess;
using test::TempDir;

std::uint32_t addr(const char* text) {
    return ::inet_addr(text);
}

// Each test starts its own simulator at a distinct 127.0.60.x address, with the state file in a
// per-test directory. Member order matters: library comes before table, log before view and shell,
// and workflow last because it holds references to view, shell, connection and library.
// Destruction runs in reverse, so workflow goes first.
class ConfigEndToEnd : public ::testing::Test {
protected:
    // Starts the simulator at address and finds it through the vendor library.
    void start(const std::string& address, std::vector<std::string> extra = {}) {
        // state() finds this appliance's entry in the state file by address_. A test that moves
        // the appliance must reassign it.
        address_ = address;
        std::vector<std::string> args = {
            "--address",    address,      "--password",          "pw",
            "--hostname",   "clock-east", "--gateway",           "127.0.60.1",
            "--state-file", stateFile(),  "--debug-interval-ms", "50"};
        // Caller flags such as "--serial 513" or "--fault ..." are appended after these defaults.
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.start(args)) << sim.error();
        // Enumerating at one address rather than by broadcast must find exactly this simulator, so
        // the table holds a single record.
        ASSERT_EQ(table.enumerate(addr(address.c_str())), DSC_OK);
        ASSERT_EQ(table.count(), 1u);
        record = table.lookup(0);
        // Any message raised while details are fetched becomes a test failure, so a failed detail
        // read stops setup instead of surfacing later in a test.
        struct Sink : devices::MessageSink {
            void showMessage(const std::string& text, const std::string&) override {
                ADD_FAILURE() << text;
            }
        } sink;
        record->fetchDetails(sink);
        ASSERT_EQ(record->address(), addr(address.c_str()));
    }

    std::string stateFile() const { return dir.file("state.json"); }
    // A null JSON value stands for "nothing yet": either the file is not written or it has no
    // entry for address_. stateAfterCommits keeps polling while it sees null.
    nlohmann::json state() const {
        auto s = SimProcess::applianceState(stateFile(), address_);
        return s ? *s : nlohmann::json();
    }

    // The simulator rewrites its state file after it handled a commit.
    nlohmann::json stateAfterCommits(int commits) const {
        // Polls every 20 ms, for up to 5 s, until "commits" equals the expected count. On timeout
        // it returns the last state read, which may be null or stale, and the caller's
        // expectations then report the mismatch.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        nlohmann::json s = state();
        while ((s.is_null() || s["commits"] != commits) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            s = state();
        }
        return s;
    }

    bool waitForMessage(const std::string& text) {
        // Runs the shell's posted work until some message, not only the last one, has exactly this
        // text. Later messages may already have followed it.
        return shell.drainUntil([&] {
            for (const auto& m : shell.messages) {
                if (m.text == text) {
                    return true;
                }
            }
            return false;
        });
    }

    // Opens with the right password and waits until the settings report arrived.
    void openFilled() {
        shell.typedPassword = "pw";
        workflow.openConfiguration(record);
        // The serial field stays empty until the settings report fills the window, so its text
        // marks the report's arrival.
        ASSERT_TRUE(shell.drainUntil([&] { return !view.text(Control::serialField).empty(); }));
        shell.messages.clear();  // "Password set" at login
    }

    TempDir dir;
    SimProcess sim;
    std::unique_ptr<devices::VendorLibrary> library = devices::makeSdkVendorLibrary();
    devices::DeviceTable table{*library};
    devices::DeviceRecord* record = nullptr;
    std::string address_;

    EventLog log;
    RecordingView view{log};
    FakeShell shell{log};
    // SilentApplianceTimesOut expects the 1000 ms given here as the least time before "Connection
    // timed out." appears.
    protocol::ConfigSession connection{protocol::SessionOptions{protocol::kPort, 1000ms, 2000ms}};
    ConfigWorkflow workflow{view, shell, connection, *library, dir.path()};
};

TEST_F(ConfigEndToEnd, WrongPasswordIsRefused) {
    start("127.0.60.10");
    shell.typedPassword = "wrong";
    workflow.openConfiguration(record);
    // The refusal arrives through posted work, so the test drains until the message shows up.
    ASSERT_TRUE(waitForMessage("Incorrect password"));
    EXPECT_EQ(shell.messages.back().caption, "Login");
    EXPECT_FALSE(view.visible);
    EXPECT_FALSE(shell.busy);
    EXPECT_TRUE(shell.mainWindowEnabled);
}

TEST_F(ConfigEndToEnd, SilentApplianceTimesOut) {
    start("127.0.60.11", {"--fault", "no-login-answer"});
    shell.typedPassword = "pw";
    const auto begin = std::chrono::steady_clock::now();
    workflow.openConfiguration(record);
    ASSERT_TRUE(waitForMessage("Connection timed out."));
    // The timeout message must not come before the 1000 ms session option has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1000ms);
    EXPECT_EQ(shell.messages.back().caption, "Connection");
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(view.visible);
    EXPECT_TRUE(shell.mainWindowEnabled);
}

TEST_F(ConfigEndToEnd, NobodyListeningIsReportedAtOnce) {
    // A vendor-library record whose appliance has gone: nothing answers on TCP.
    start("127.0.60.12");
    // Stopping the simulator after enumeration leaves a record for an address where nothing
    // listens.
    sim.stop();
    shell.typedPassword = "pw";
    workflow.openConfiguration(record);
    // No drain runs first, so the failure must already be posted when openConfiguration returns.
    EXPECT_EQ(shell.messages.back().text, "Unable to connect to server.");
    EXPECT_FALSE(shell.busy);
}

TEST_F(ConfigEndToEnd, RightPasswordFillsTheWindowAndTheStatusKeepsComing) {
    start("127.0.60.13", {"--debug", "--serial", "513"});
    shell.typedPassword = "pw";
    workflow.openConfiguration(record);
    ASSERT_TRUE(waitForMessage("Password set"));
    ASSERT_TRUE(shell.drainUntil([&] { return !view.text(Control::serialField).empty(); }));
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(shell.mainWindowEnabled);
    EXPECT_EQ(view.text(Control::ipAddressField), "127.0.60.13");
    EXPECT_EQ(view.text(Control::netmaskField), "255.255.255.0");
    EXPECT_EQ(view.text(Control::gatewayField), "127.0.60.1");
    EXPECT_EQ(view.text(Control::hostnameField), "clock-east");
    EXPECT_EQ(view.text(Control::passwordField), "pw");
    EXPECT_EQ(view.text(Control::serialField), "513");
    EXPECT_EQ(record->serialNumber(), 513u);
    EXPECT_EQ(view.text(Control::frequencyField), "60");
    EXPECT_TRUE(view.isChecked(Control::debugCheckBox));
    EXPECT_FALSE(view.isChecked(Control::syslogCheckBox));
    EXPECT_EQ(view.text(Control::syslogServerField), "0.0.0.0");
    EXPECT_EQ(view.text(Control::broadcastAddressField9), "0.0.0.0");

    // The time ticks and debug lines arrive, each ending in CR LF.
    ASSERT_TRUE(shell.drainUntil([&] { return !view.text(Control::timeField).empty(); }));
    const std::string first = view.text(Control::timeField);
    // A second, different time value within 3000 ms shows that status updates keep coming after
    // the window was filled.
    ASSERT_TRUE(shell.drainUntil([&] { return view.text(Control::timeField) != first; }, 3000ms));
    ASSERT_TRUE(shell.drainUntil([&] { return view.debug.lineCount() >= 3; }));
    const std::string debug = view.text(Control::debugTextField);
    // The first debug line starts with the counter 000001. The window text as a whole ends in CR
    // LF.
    EXPECT_EQ(debug.compare(0, 13, "debug 000001 "), 0) << debug;
    EXPECT_EQ(debug.substr(debug.size() - 2), "\r\n");

    // The report holds what the window shows.
    workflow.exportDebugReport();
    // Only checks that the simulator's state file is still readable. The XML report comes from the
    // window's contents.
    const auto report = test::SimProcess::readStateFile(stateFile());  // the simulator is untouched
    ASSERT_TRUE(report);
    std::ifstream in(dir.file("debug.xml"));
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("<SerialNumber>513</SerialNumber>"), std::string::npos);
    EXPECT_NE(xml.find("<DebugInfo>debug 000001 "), std::string::npos);
}

TEST_F(ConfigEndToEnd, SaveAppliesEveryChange) {
    start("127.0.60.14", {"--debug"});
    openFilled();
    view.setChecked(Control::debugCheckBox, false);
    view.setText(Control::netmaskField, "255.255.0.0");
    view.setText(Control::gatewayField, "127.0.60.254");
    view.setText(Control::hostnameField, "clock-west");
    view.setText(Control::frequencyField, "300");
    // Only broadcast fields 0, 3 and 9 are filled, and the fields between them stay empty.
    view.setText(Control::broadcastAddressField0, "10.0.0.255");
    view.setText(broadcastAddressField(3), "10.0.3.255");
    view.setText(Control::broadcastAddressField9, "10.0.9.255");
    view.setChecked(Control::syslogCheckBox, true);
    view.setText(Control::syslogServerField, "10.0.0.5");
    view.setText(Control::passwordField, "newpw");
    view.setText(Control::confirmField, "newpw");
    workflow.saveConfiguration();
    ASSERT_TRUE(waitForMessage("Settings saved successfully."));
    EXPECT_EQ(shell.messages.back().caption, "Saved");
    EXPECT_FALSE(view.visible);

    // The save message may come before the simulator rewrites its file, so the test waits for the
    // first commit.
    const auto s = stateAfterCommits(1);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["netmask"], "255.255.0.0");
    EXPECT_EQ(s["gateway"], "127.0.60.254");
    EXPECT_EQ(s["hostname"], "clock-west");
    EXPECT_EQ(s["password"], "newpw");
    EXPECT_EQ(s["commits"], 1);
    EXPECT_EQ(s["committed"]["debug"], false);
    EXPECT_EQ(s["committed"]["broadcastInterval"], 300);
    EXPECT_EQ(s["committed"]["syslogServer"], "10.0.0.5");
    // The appliance keeps the addresses in the order they came, the empty fields left out.
    EXPECT_EQ(s["committed"]["broadcastAddresses"][0], "10.0.0.255");
    EXPECT_EQ(s["committed"]["broadcastAddresses"][1], "10.0.3.255");
    EXPECT_EQ(s["committed"]["broadcastAddresses"][2], "10.0.9.255");

    // The new password opens it next time; DHCP goes on without touching the address fields.
    shell.messages.clear();
    shell.typedPassword = "newpw";
    // Without erasing the serial field, drainUntil would see the old text and return before the
    // new report arrived.
    view.texts.erase(Control::serialField);  // the window keeps its texts between openings
    workflow.openConfiguration(record);
    ASSERT_TRUE(
        shell.drainUntil([&] { return view.visible && !view.text(Control::serialField).empty(); }));
    EXPECT_EQ(view.text(Control::frequencyField), "300");
    // The address saved from field 3 comes back in field 1, because the appliance stores the
    // addresses compacted.
    EXPECT_EQ(view.text(broadcastAddressField(1)), "10.0.3.255");
    view.setChecked(Control::dhcpCheckBox, true);
    // The address field is emptied while DHCP is on, and the save must still succeed.
    view.setText(Control::ipAddressField, "");
    workflow.saveConfiguration();
    ASSERT_TRUE(waitForMessage("Settings saved successfully."));
    EXPECT_EQ(stateAfterCommits(2)["dhcp"], true);
}

TEST_F(ConfigEndToEnd, NewAddressIsAppliedFirstAndTheRestFollowsTheAppliance) {
    start("127.0.60.18");
    openFilled();
    view.setText(Control::ipAddressField, "127.0.60.19");
    view.setText(Control::netmaskField, "255.255.0.0");
    view.setText(Control::hostnameField, "moved");
    view.setText(Control::frequencyField, "120");
    workflow.saveConfiguration();
    ASSERT_TRUE(waitForMessage("Settings saved successfully."));
    // After the save the appliance's entry is filed under the new address, so state() must look
    // there.
    address_ = "127.0.60.19";
    const auto s = stateAfterCommits(1);
    EXPECT_EQ(s["netmask"], "255.255.0.0");
    EXPECT_EQ(s["hostname"], "moved");
    EXPECT_EQ(s["committed"]["broadcastInterval"], 120);
    // The record follows the move and now reports the new address.
    EXPECT_EQ(record->address(), addr("127.0.60.19"));
}

TEST_F(ConfigEndToEnd, FailingSetterIsNamedAndTheRestStillApplies) {
    start("127.0.60.15", {"--fault", "setter-fails"});
    openFilled();
    view.setText(Control::hostnameField, "clock-west");
    view.setText(Control::frequencyField, "120");
    workflow.saveConfiguration();
    // The window closes even though one setter failed. The error message names "Hostname (", and
    // the commit still applies interval 120.
    ASSERT_TRUE(shell.drainUntil([&] { return !view.visible; }));
    ASSERT_FALSE(shell.messages.empty());
    EXPECT_EQ(shell.messages.back().caption, "Error");
    EXPECT_NE(shell.messages.back().text.find("Hostname ("), std::string::npos)
        << shell.messages.back().text;
    EXPECT_EQ(stateAfterCommits(1)["committed"]["broadcastInterval"], 120);
}

TEST_F(ConfigEndToEnd, ConnectionDroppedBeforeSaveIsReported) {
    start("127.0.60.16", {"--fault", "drop-after-login"});
    shell.typedPassword = "pw";
    workflow.openConfiguration(record);
    ASSERT_TRUE(shell.drainUntil([&] { return view.visible; }));
    view.setText(Control::hostnameField, "clock-west");
    // The drop arrives as posted work. The extra drain runs whatever the drop queued before the
    // save starts.
    ASSERT_TRUE(shell.drainUntil([&] { return !connection.connected(); }));  // the drop arrived
    shell.drain();
    workflow.saveConfiguration();
    ASSERT_TRUE(shell.drainUntil([&] { return !view.visible; }));
    EXPECT_EQ(shell.messages.back().caption, "Error");
    EXPECT_NE(shell.messages.back().text.find("Debug (connection lost)"), std::string::npos)
        << shell.messages.back().text;
    EXPECT_EQ(state()["hostname"], "clock-west") << "the vendor library's settings still apply";
    // The hostname went through the vendor library, but the session part failed, so no commit
    // reached the appliance.
    EXPECT_EQ(state()["commits"], 0);
}

TEST_F(ConfigEndToEnd, CancelSendsNothing) {
    start("127.0.60.17");
    openFilled();
    view.setText(Control::hostnameField, "clock-west");
    view.setText(Control::frequencyField, "999");
    // Cancel goes through the view's listener, the same path as the window's own button.
    view.listener->notifyCancel();
    EXPECT_FALSE(view.visible);
    EXPECT_TRUE(shell.mainWindowEnabled);
    // After cancel the session holds no password.
    EXPECT_EQ(connection.password(), "");
    // Gives any stray send time to reach the simulator before its state is read.
    std::this_thread::sleep_for(200ms);
    const auto s = state();
    EXPECT_EQ(s["hostname"], "clock-east");
    EXPECT_EQ(s["commits"], 0);
    EXPECT_EQ(s["committed"]["broadcastInterval"], 60);
}

}  // namespace
}  // namespace vkr::config
