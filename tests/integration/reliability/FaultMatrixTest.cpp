// Every simulator fault mode against the steps of the client where it means
// something: search, details, open, login, settings report, status stream,
// Save, Commit and upgrade, through the real library, table, workflow and
// session. Each row runs the steps up to its own in order (the earlier ones
// must go as usual), then checks what the operator gets at that step. Every
// wait is bounded; closing is timed; descriptors and threads of the process
// must be back at their starting counts once the chain is gone.
//
// The rows are the table "Fault matrix" in docs/reliability.md.
// Addresses 127.0.70.x, one per row.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>

#include "ReliabilitySupport.h"
#include "simulator/FirmwareImage.h"

namespace vkr::reliability {
namespace {

using config::Control;

enum class Step {
    Search,
    Details,
    Open,
    Login,
    SettingsReport,
    StatusStream,
    Save,
    Commit,
    Upgrade
};

enum class Outcome {
    Listed,          // one row, found within the search's tries
    NotListed,       // no row; "No VKR-7200 servers found"
    DetailsRead,     // every detail read, no message
    DetailFails,     // message text (caption "Error"); the row stays
    Busy,            // "Connecting..." shown, no message yet
    WindowOpens,     // window shown, popup gone, main window disabled
    Refused,         // "Incorrect password" / "Login"
    TimedOut,        // "Connection timed out." / "Connection", after the login time-out
    ReportFilled,    // the settings report's values in their controls
    ConnectionLost,  // window open, no report, the session knows it is down
    StreamFlows,     // time and numbered debug lines keep arriving, no text over 127
    Saved,           // "Settings saved successfully." / "Saved"
    SaveNames,       // "Error" box whose text contains text
    Committed,       // the appliance committed what was saved
    NotCommitted,    // "Error" names the commit; the appliance committed nothing
    Upgraded,        // "Upgrade completed successfully."; the new version runs
    UpgradeFails,    // "Upgrade failed. (...)" = text; the old version runs
};

struct Row {
    const char* fault;
    Step step;
    Outcome outcome;
    const char* address;
    const char* text = "";
};

const char* stepName(Step s) {
    switch (s) {
        case Step::Search:
            return "Search";
        case Step::Details:
            return "Details";
        case Step::Open:
            return "Open";
        case Step::Login:
            return "Login";
        case Step::SettingsReport:
            return "SettingsReport";
        case Step::StatusStream:
            return "StatusStream";
        case Step::Save:
            return "Save";
        case Step::Commit:
            return "Commit";
        case Step::Upgrade:
            return "Upgrade";
    }
    return "?";
}

std::string rowName(const Row& r) {
    std::string name;
    bool upper = true;
    for (const char* p = r.fault; *p != '\0'; ++p) {
        if (*p == '-') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name + "_" + stepName(r.step);
}

void PrintTo(const Row& r, std::ostream* os) {
    *os << rowName(r) << " at " << r.address;
}

constexpr const char* kPassword = "pw";
constexpr const char* kHostname = "clock";
constexpr std::uint32_t kSerial = 513;
constexpr std::uint32_t kNewVersion = 412;

class FaultMatrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (test::SimProcess::defaultPath().empty()) {
            GTEST_SKIP() << "VKR_SIM is set by ctest";
        }
    }

    void startSim(const Row& row) {
        std::vector<std::string> args = {
            "--address", row.address,    "--hostname",   kHostname,
            "--serial",  "513",          "--debug",      "--debug-interval-ms",
            "20",        "--state-file", c->stateFile(), "--fault",
            row.fault};
        // From version 260 the upgrade logs in with the empty password.
        if (row.step != Step::Upgrade) {
            args.insert(args.end(), {"--password", kPassword});
        }
        ASSERT_TRUE(c->sim.start(args)) << c->sim.error();
    }

    bool reached(Step s) const { return GetParam().step == s; }
    bool expects(Outcome o) const { return GetParam().outcome == o; }

    // --- the steps: each checks the usual outcome unless the row names it ----

    void search() {
        const Row& row = GetParam();
        const auto begin = Clock::now();
        EXPECT_EQ(c->search(row.address), DSC_OK);
        // Three tries of 500 ms at most, whatever the appliance does.
        EXPECT_LT(Clock::now() - begin, 1700ms);
        if (reached(Step::Search) && expects(Outcome::NotListed)) {
            EXPECT_EQ(c->table.count(), 0u);
            EXPECT_EQ(c->table.lookup(0), nullptr);
            ASSERT_EQ(c->shell.messages.size(), 1u);
            EXPECT_EQ(c->shell.messages[0].text, "No VKR-7200 servers found");
            EXPECT_EQ(c->shell.messages[0].caption, "Information");
            return;
        }
        ASSERT_EQ(c->table.count(), 1u) << "one appliance, listed once";
        record = c->table.lookup(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->softwareVersion(), 300u);
        EXPECT_TRUE(c->shell.messages.empty());
    }

    void details() {
        const auto rows = c->table.fetchAllDetails(c->sink);
        EXPECT_EQ(rows, std::vector<std::size_t>{0}) << "the row stays listed";
        EXPECT_EQ(record->address(), ip(GetParam().address));
        if (reached(Step::Details) && expects(Outcome::DetailFails)) {
            ASSERT_EQ(c->shell.messages.size(), 1u);
            EXPECT_EQ(c->shell.messages[0].text, GetParam().text);
            EXPECT_EQ(c->shell.messages[0].caption, "Error");
            EXPECT_EQ(record->hostname(), "") << "a failed read leaves the field empty";
            return;
        }
        if (std::string(GetParam().fault) == "name-fails") {
            c->shell.messages.clear();  // as above; later steps go on with this record
            return;
        }
        EXPECT_TRUE(c->shell.messages.empty()) << c->shell.messages[0].text;
        EXPECT_EQ(record->hostname(), kHostname);
        EXPECT_EQ(record->environmentMode(), 1);
    }

    void open() {
        c->shell.typedPassword = kPassword;
        c->workflow.openConfiguration(record);
        EXPECT_TRUE(c->shell.busy);
        EXPECT_NE(
            std::find(c->log.begin(), c->log.end(), "busy(Connecting to server|Connecting...)"),
            c->log.end());
        EXPECT_TRUE(c->shell.messages.empty());
    }

    void login() {
        const auto begin = Clock::now();
        ASSERT_TRUE(c->shell.drainUntil([&] { return c->view.visible || !c->shell.busy; }, 5s))
            << "the login ends in accepted, refused or timed out";
        const auto took = Clock::now() - begin;
        if (reached(Step::Login) && (expects(Outcome::Refused) || expects(Outcome::TimedOut))) {
            const bool refused = expects(Outcome::Refused);
            ASSERT_FALSE(c->shell.messages.empty());
            EXPECT_EQ(c->shell.messages.back().text,
                      refused ? "Incorrect password" : "Connection timed out.");
            EXPECT_EQ(c->shell.messages.back().caption, refused ? "Login" : "Connection");
            if (!refused) {
                EXPECT_GE(took, 900ms);
                EXPECT_FALSE(c->connection.connected());
            }
            EXPECT_FALSE(c->view.visible);
            EXPECT_TRUE(c->shell.mainWindowEnabled);
            return;
        }
        ASSERT_TRUE(c->view.visible);
        EXPECT_FALSE(c->shell.busy);
        EXPECT_FALSE(c->shell.mainWindowEnabled);
        EXPECT_EQ(c->view.text(Control::ipAddressField), GetParam().address);
        EXPECT_EQ(c->messageWithCaption("Error"), nullptr);
    }

    void settingsReport() {
        // An appliance that drops the connection after the login never reports.
        if (std::string(GetParam().fault) == "drop-after-login") {
            EXPECT_TRUE(c->shell.drainUntil([&] { return !c->connection.connected(); }, 3s));
            c->shell.drain();
            EXPECT_TRUE(c->view.visible) << "the window stays for the operator";
            EXPECT_EQ(c->view.text(Control::serialField), "");
            return;
        }
        ASSERT_TRUE(
            c->shell.drainUntil([&] { return !c->view.text(Control::serialField).empty(); }, 5s));
        EXPECT_EQ(c->view.text(Control::serialField), "513");
        EXPECT_EQ(record->serialNumber(), kSerial);
        EXPECT_EQ(c->view.text(Control::frequencyField), "60");
        EXPECT_TRUE(c->view.isChecked(Control::debugCheckBox));
        EXPECT_EQ(c->view.text(Control::syslogServerField), "0.0.0.0");
    }

    void statusStream() {
        const bool flood = std::string(GetParam().fault) == "flood-debug";
        const std::size_t lines = flood ? 2000 : 3;
        ASSERT_TRUE(c->shell.drainUntil(
            [&] {
                return !c->view.text(Control::timeField).empty() &&
                       c->view.debug.lineCount() >= lines;
            },
            8s));
        EXPECT_LE(c->view.text(Control::timeField).size(), protocol::kMaxFieldChars);
        // Every line whole, none over the field's limit, numbered without a gap.
        const std::string text = c->view.text(Control::debugTextField);
        unsigned long expected = 0;
        std::size_t begin = 0;
        while (begin < text.size()) {
            const std::size_t end = text.find("\r\n", begin);
            ASSERT_NE(end, std::string::npos) << "a line without its CR LF";
            const std::string line = text.substr(begin, end - begin);
            begin = end + 2;
            EXPECT_LE(line.size(), protocol::kMaxFieldChars);
            if (line.rfind("debug ", 0) != 0) {
                continue;  // the long-text fault's raw lines
            }
            unsigned long n = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "debug %lu", &n), 1) << line;
            if (expected != 0) {
                ASSERT_EQ(n, expected) << "lines lost or out of order";
            }
            expected = n + 1;
        }
    }

    // Changes one setting of each road: the hostname (vendor library) and the
    // broadcast frequency (protocol, applied by the commit).
    void save() {
        c->shell.drain();
        c->shell.messages.clear();
        c->view.setText(Control::hostnameField, "renamed");
        c->view.setText(Control::frequencyField, "120");
        const auto begin = Clock::now();
        c->workflow.saveConfiguration();
        ASSERT_TRUE(c->shell.drainUntil([&] { return !c->view.visible; }, 15s));
        // Each library call is bounded by its three tries.
        EXPECT_LT(Clock::now() - begin, 10s);
        EXPECT_TRUE(c->shell.mainWindowEnabled);
        ASSERT_FALSE(c->shell.messages.empty());
        const auto& last = c->shell.messages.back();
        // A row that names a failure expects it in the Save's "Error" box.
        if (*GetParam().text != '\0') {
            EXPECT_EQ(last.caption, "Error");
            EXPECT_NE(last.text.find(GetParam().text), std::string::npos) << last.text;
        } else {
            EXPECT_EQ(last.text, "Settings saved successfully.");
            EXPECT_EQ(last.caption, "Saved");
        }
        if (!reached(Step::Save)) {
            return;
        }
        const auto s = test::SimProcess::applianceState(c->stateFile(), GetParam().address);
        ASSERT_TRUE(s);
        // The library's settings apply even when the connection is gone.
        const bool libraryFails = std::string(GetParam().fault) == "setter-fails";
        EXPECT_EQ((*s)["hostname"], libraryFails ? kHostname : "renamed");
    }

    void commit() {
        const Row& row = GetParam();
        const int commits = expects(Outcome::NotCommitted) ? 0 : 1;
        const auto s = c->stateAfterCommits(row.address, commits);
        ASSERT_FALSE(s.is_null());
        EXPECT_EQ(s["commits"], commits);
        EXPECT_EQ(s["committed"]["broadcastInterval"], commits == 1 ? 120 : 60);
    }

    void upgrade() {
        const std::string path = c->dir.file("new.frm");
        std::string error;
        ASSERT_TRUE(sim::writeImage(path, {kNewVersion, 256 * 1024}, error)) << error;
        ASSERT_FALSE(record->upgradeNeedsPassword());
        const auto begin = Clock::now();
        const std::int32_t status = record->loginAndUpgrade("", path);
        EXPECT_LT(Clock::now() - begin, 10s);
        const std::string message =
            status == DSC_OK ? "Upgrade completed successfully."
                             : std::string("Upgrade failed. (") + devices::statusText(status) + ")";
        const bool upgraded = expects(Outcome::Upgraded);
        EXPECT_EQ(message, upgraded ? "Upgrade completed successfully." : GetParam().text);
        // What runs now, as the next search sees it.
        c->search(GetParam().address);
        ASSERT_EQ(c->table.count(), 1u);
        EXPECT_EQ(c->table.lookup(0)->softwareVersion(), upgraded ? kNewVersion : 300u);
    }

    void run() {
        const Step target = GetParam().step;
        ASSERT_NO_FATAL_FAILURE(startSim(GetParam()));
        ASSERT_NO_FATAL_FAILURE(search());
        if (target == Step::Search) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(details());
        if (target == Step::Details) {
            return;
        }
        if (target == Step::Upgrade) {
            ASSERT_NO_FATAL_FAILURE(upgrade());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(open());
        if (target == Step::Open) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(login());
        if (target == Step::Login) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(settingsReport());
        if (target == Step::SettingsReport) {
            return;
        }
        if (target == Step::StatusStream) {
            ASSERT_NO_FATAL_FAILURE(statusStream());
            return;
        }
        ASSERT_NO_FATAL_FAILURE(save());
        if (target == Step::Commit) {
            ASSERT_NO_FATAL_FAILURE(commit());
        }
    }

    std::unique_ptr<Chain> c;
    devices::DeviceRecord* record = nullptr;
};

TEST_P(FaultMatrix, OperatorGetsTheOutcomeAndNothingLeaks) {
    const Resources before = Resources::now();
    c = std::make_unique<Chain>();
    run();

    // The operator closes what is open; then the whole chain goes.
    const auto begin = Clock::now();
    if (c->workflow.isOpen()) {
        c->view.listener->notifyCancel();
    }
    const auto sim = c->sim.stop();
    c.reset();
    EXPECT_LT(Clock::now() - begin, 3s) << "closing is bounded";
    EXPECT_EQ(sim, 0) << "the simulator ended cleanly";
    EXPECT_EQ(Resources::now(), before);
}

// clang-format off
const Row kRows[] = {
    // configuration protocol
    {"no-login-answer",  Step::Open,           Outcome::Busy,           "127.0.70.10"},
    {"no-login-answer",  Step::Login,          Outcome::TimedOut,       "127.0.70.11"},
    {"refuse-login",     Step::Login,          Outcome::Refused,        "127.0.70.12"},
    {"drop-after-login", Step::Login,          Outcome::WindowOpens,    "127.0.70.13"},
    {"drop-after-login", Step::SettingsReport, Outcome::ConnectionLost, "127.0.70.14"},
    {"drop-after-login", Step::Save,           Outcome::SaveNames,      "127.0.70.15", "Debug (connection lost)"},
    {"drop-after-login", Step::Commit,         Outcome::NotCommitted,   "127.0.70.16", "Commit (connection lost)"},
    {"dribble",          Step::Login,          Outcome::WindowOpens,    "127.0.70.17"},
    {"dribble",          Step::SettingsReport, Outcome::ReportFilled,   "127.0.70.18"},
    {"dribble",          Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.19"},
    {"dribble",          Step::Commit,         Outcome::Committed,      "127.0.70.20"},
    {"bad-marker",       Step::Login,          Outcome::WindowOpens,    "127.0.70.21"},
    {"bad-marker",       Step::SettingsReport, Outcome::ReportFilled,   "127.0.70.22"},
    {"bad-marker",       Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.23"},
    {"bad-marker",       Step::Commit,         Outcome::Committed,      "127.0.70.24"},
    {"bad-magic",        Step::Login,          Outcome::WindowOpens,    "127.0.70.25"},
    {"bad-magic",        Step::SettingsReport, Outcome::ReportFilled,   "127.0.70.26"},
    {"bad-magic",        Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.27"},
    {"bad-magic",        Step::Commit,         Outcome::Committed,      "127.0.70.28"},
    {"bad-version",      Step::Login,          Outcome::WindowOpens,    "127.0.70.29"},
    {"bad-version",      Step::SettingsReport, Outcome::ReportFilled,   "127.0.70.30"},
    {"bad-version",      Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.31"},
    {"bad-version",      Step::Commit,         Outcome::Committed,      "127.0.70.32"},
    {"long-text",        Step::Login,          Outcome::WindowOpens,    "127.0.70.33"},
    {"long-text",        Step::SettingsReport, Outcome::ReportFilled,   "127.0.70.34"},
    {"long-text",        Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.35"},
    {"long-text",        Step::Commit,         Outcome::Committed,      "127.0.70.36"},
    {"flood-debug",      Step::StatusStream,   Outcome::StreamFlows,    "127.0.70.37"},
    {"flood-debug",      Step::Save,           Outcome::Saved,          "127.0.70.38"},
    {"flood-debug",      Step::Commit,         Outcome::Committed,      "127.0.70.39"},
    // discovery and management
    {"no-answer",        Step::Search,         Outcome::Listed,         "127.0.70.40"},
    {"no-answer",        Step::Details,        Outcome::DetailsRead,    "127.0.70.41"},
    {"no-answer",        Step::Save,           Outcome::Saved,          "127.0.70.42"},
    {"no-answer",        Step::Upgrade,        Outcome::Upgraded,       "127.0.70.43"},
    {"late-answer",      Step::Search,         Outcome::Listed,         "127.0.70.44"},
    {"late-answer",      Step::Details,        Outcome::DetailsRead,    "127.0.70.45"},
    {"late-answer",      Step::Save,           Outcome::Saved,          "127.0.70.46"},
    {"late-answer",      Step::Upgrade,        Outcome::Upgraded,       "127.0.70.47"},
    {"duplicate-answer", Step::Search,         Outcome::Listed,         "127.0.70.48"},
    {"duplicate-answer", Step::Details,        Outcome::DetailsRead,    "127.0.70.49"},
    {"duplicate-answer", Step::Save,           Outcome::Saved,          "127.0.70.50"},
    {"duplicate-answer", Step::Upgrade,        Outcome::Upgraded,       "127.0.70.51"},
    {"garbage",          Step::Search,         Outcome::Listed,         "127.0.70.52"},
    {"garbage",          Step::Details,        Outcome::DetailsRead,    "127.0.70.53"},
    {"garbage",          Step::Save,           Outcome::Saved,          "127.0.70.54"},
    {"garbage",          Step::Upgrade,        Outcome::Upgraded,       "127.0.70.55"},
    {"foreign-product",  Step::Search,         Outcome::NotListed,      "127.0.70.56"},
    {"setter-fails",     Step::Save,           Outcome::SaveNames,      "127.0.70.57", "Hostname (Fail)"},
    {"setter-fails",     Step::Commit,         Outcome::Committed,      "127.0.70.58", "Hostname (Fail)"},
    {"name-fails",       Step::Details,        Outcome::DetailFails,    "127.0.70.59", "dsc_GetName() fail. (Timeout)"},
    {"name-fails",       Step::Login,          Outcome::WindowOpens,    "127.0.70.60"},
    {"upgrade-breaks",   Step::Upgrade,        Outcome::UpgradeFails,   "127.0.70.61", "Upgrade failed. (Socket error)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return rowName(info.param); });

}  // namespace
}  // namespace vkr::reliability
