// ConfigSession against the real simulator: login, settings, the status
// stream, every configuration fault mode, and set commands applied by Commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/Ipv4.h"
#include "protocol/ConfigSession.h"
#include "tests/support/ManualClock.h"
#include "tests/support/SimProcess.h"

namespace vkr::protocol {
namespace {

using namespace std::chrono_literals;
using test::SimProcess;

// Every callback, kept in order; tests wait for the ones they need.
class Events : public SessionListener {
public:
    // Each callback records its effect through add, which changes the fields under the mutex and
    // then wakes every waiter, so a test blocked in waitUntil checks its predicate again after
    // every event.
    void onLoginAccepted() override {
        add([](Events& e) { e.accepted++; });
    }
    void onLoginRefused() override {
        add([](Events& e) { e.refused++; });
    }
    void onConnectTimeout() override {
        add([](Events& e) { e.timeouts++; });
    }
    void onSettingsReport(const SettingsReport& r) override {
        add([r](Events& e) { e.reports.push_back(r); });
    }
    void onPasswordStatus(bool set) override {
        add([set](Events& e) { e.passwordStatus.push_back(set); });
    }
    // The kind byte is dropped; only the text is kept, in arrival order.
    void onTimeStatus(std::uint8_t, const std::string& text) override {
        add([text](Events& e) { e.times.push_back(text); });
    }
    void onDebugText(const std::string& line) override {
        add([line](Events& e) { e.debug.push_back(line); });
    }
    void onConnectionLost() override {
        add([](Events& e) { e.lost++; });
    }

    // Returns true once pred holds, checked under the mutex at the start and after each notify,
    // and false if the timeout passes first (5 s unless given). Because add changes the fields
    // under the same lock, the predicate never sees a callback half applied.
    template <typename Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(*this); });
    }
    template <typename F>
    auto read(F f) {
        std::lock_guard lock(mutex_);
        return f(*this);
    }

    // Counters and vectors are read only through read or waitUntil, which take mutex_, the lock
    // every callback writes under.
    int accepted = 0;
    int refused = 0;
    int timeouts = 0;
    int lost = 0;
    std::vector<SettingsReport> reports;
    std::vector<bool> passwordStatus;
    std::vector<std::string> times;
    std::vector<std::string> debug;

private:
    template <typename F>
    void add(F f) {
        {
            // The change happens under the lock and the notify after it is released, so woken
            // waiters can take the mutex at once.
            std::lock_guard lock(mutex_);
            f(*this);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

class SessionSim : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the simulator's path every test in the fixture is skipped, not failed.
        if (SimProcess::defaultPath().empty()) {
            GTEST_SKIP() << "VKR_SIM is set by ctest";
        }
    }
    void startSim(const std::string& address, std::vector<std::string> extra = {}) {
        // Every simulator here starts with password "secret", serial 513, a debug line every 20 ms
        // and its state written to state.json in the test's temporary directory; extra options go
        // after these.
        std::vector<std::string> args{"--address",
                                      address,
                                      "--password",
                                      "secret",
                                      "--serial",
                                      "513",
                                      "--debug-interval-ms",
                                      "20",
                                      "--state-file",
                                      dir.file("state.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim.start(args)) << sim.error();
    }
    // A login timeout of 1.5 s keeps failure cases well inside the waits the tests use.
    SessionOptions fast() {
        SessionOptions o;
        o.loginTimeout = 1500ms;
        return o;
    }

    test::TempDir dir;
    SimProcess sim;
    Events events;
};

// Every fault that a sound client rides out: the login and the report still work.
struct RideOut {
    const char* address;
    const char* fault;  // nullptr: none
};

void PrintTo(const RideOut& c, std::ostream* os) {
    *os << c.address << " " << (c.fault ? c.fault : "no fault");
}

class SessionSimRideOut : public SessionSim, public ::testing::WithParamInterface<RideOut> {};

// Each case uses its own 127.0.20.x address, so the cases' simulators do not meet.
TEST_P(SessionSimRideOut, LoginSettingsAndStatusStream) {
    const RideOut& c = GetParam();
    // With --debug the report is expected to show debug as 1 and debug lines to arrive, whatever
    // fault is added.
    std::vector<std::string> extra{"--debug"};
    if (c.fault != nullptr) {
        extra.insert(extra.end(), {"--fault", c.fault});
    }
    startSim(c.address, extra);
    ConfigSession session(events, fast());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession(c.address), ConnectResult::Connected);
    // Waits up to 10 s for the first settings report and at least three debug lines.
    ASSERT_TRUE(
        events.waitUntil([](Events& e) { return !e.reports.empty() && e.debug.size() >= 3; }, 10s));

    events.read([](Events& e) {
        EXPECT_EQ(e.accepted, 1);
        // No refusal, time-out or loss may appear next to the accepted login, with or without a
        // fault.
        EXPECT_EQ(e.refused + e.timeouts + e.lost, 0);
        // Exactly one password status, true, since the simulator was started with a password.
        EXPECT_EQ(e.passwordStatus, std::vector<bool>{true});
        const SettingsReport& r = e.reports.at(0);
        EXPECT_EQ(r.serialNumber, 513u);
        EXPECT_EQ(r.debug, 1);
        EXPECT_EQ(r.broadcastInterval, 60);
        // Every received line is checked, not only the three waited for: each must fit
        // kMaxFieldChars and start with "debug ".
        for (const auto& line : e.debug) {
            EXPECT_LE(line.size(), kMaxFieldChars);
            EXPECT_EQ(line.rfind("debug ", 0), 0u) << line;
        }
        return 0;
    });
    session.closeSession();
    // Closing the session on purpose must not be reported as a lost connection.
    EXPECT_EQ(events.read([](Events& e) { return e.lost; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SessionSimRideOut,
                         ::testing::Values(RideOut{"127.0.20.1", nullptr},
                                           RideOut{"127.0.20.2", "dribble"},
                                           RideOut{"127.0.20.3", "bad-marker"},
                                           RideOut{"127.0.20.4", "bad-magic"},
                                           RideOut{"127.0.20.5", "bad-version"}),
                         [](const auto& info) {
                             // gtest test names may hold only letters, digits and underscores, so
                             // "bad-marker" becomes "bad_marker" and the case without a fault is
                             // named "none".
                             std::string name = info.param.fault ? info.param.fault : "none";
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(SessionSim, LongTextIsCutAndTheOverrunningFieldDropped) {
    startSim("127.0.20.7", {"--debug", "--fault", "long-text"});
    ConfigSession session(events, fast());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession("127.0.20.7"), ConnectResult::Connected);
    ASSERT_TRUE(
        events.waitUntil([](Events& e) { return e.debug.size() >= 3 && !e.times.empty(); }, 10s));
    events.read([](Events& e) {
        // The 200-character field comes out cut to 127; the field that runs past its frame not at
        // all.
        EXPECT_EQ(e.debug.at(0).size(), kMaxFieldChars);
        // The second debug line still starts with "debug ": nothing of the dropped field shows up
        // in the next frame's text.
        EXPECT_EQ(e.debug.at(1).rfind("debug ", 0), 0u);
        EXPECT_EQ(e.times.at(0).size(), kMaxFieldChars);
        return 0;
    });
}

TEST_F(SessionSim, LoginFailures) {
    struct Case {
        const char* address;
        std::vector<std::string> extra;
        const char* password;
        // The Events counter that must reach 1 for this case: refused for a wrong password or a
        // refusing simulator, timeouts for a simulator that never answers the login.
        int Events::*counter;
    };
    const Case cases[] = {
        {"127.0.20.8", {}, "wrong", &Events::refused},
        {"127.0.20.9", {"--fault", "refuse-login"}, "secret", &Events::refused},
        {"127.0.20.10", {"--fault", "no-login-answer"}, "secret", &Events::timeouts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Fresh Events and simulator per case, so counts from one case cannot satisfy the next
        // case's waits.
        Events e;
        SimProcess s;
        std::vector<std::string> args{"--address", c.address, "--password", "secret"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(s.start(args)) << s.error();
        // The login time-out passes when the test says so.
        test::ManualClock clock;
        SessionOptions options = fast();
        options.clock = &clock;
        ConfigSession session(e, options);
        session.setPassword(c.password);
        ASSERT_EQ(session.connectSession(c.address), ConnectResult::Connected);
        // A refusal must be seen before the clock moves; otherwise the time-out could end the
        // login first and the case would test the wrong path.
        if (c.counter == &Events::refused) {
            ASSERT_TRUE(e.waitUntil([](Events& x) { return x.refused == 1; }));
        }
        // A full login timeout fires the time-out in the no-answer case; in the refused cases it
        // must report nothing, since the login already ended.
        clock.advance(options.loginTimeout);
        ASSERT_TRUE(e.waitUntil([&](Events& x) { return x.*c.counter == 1; }));
        // A second full timeout checks that no later time-out follows the outcome already
        // reported.
        clock.advance(options.loginTimeout);
        session.closeSession();  // joins the threads: whatever they report has been reported
        e.read([](Events& x) {
            EXPECT_EQ(x.refused + x.timeouts, 1) << "one outcome, reported once";
            EXPECT_EQ(x.accepted + x.lost, 0);
            EXPECT_TRUE(x.reports.empty());
            return 0;
        });
        // The simulator must exit with status 0 after the client has gone.
        EXPECT_EQ(s.stop(), 0);
    }
}

TEST_F(SessionSim, DropAfterLoginIsReportedAsLost) {
    startSim("127.0.20.11", {"--fault", "drop-after-login"});
    ConfigSession session(events, fast());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession("127.0.20.11"), ConnectResult::Connected);
    // The login is accepted first and the connection then drops; both must be reported, accepted
    // once and lost once.
    ASSERT_TRUE(events.waitUntil([](Events& e) { return e.lost == 1; }));
    EXPECT_EQ(events.read([](Events& e) { return e.accepted; }), 1);
    // After the loss the session reports itself disconnected and sendCommit returns false.
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(session.sendCommit());
}

TEST_F(SessionSim, SetCommandsAreAppliedByCommit) {
    const std::string address = "127.0.20.12";
    startSim(address);
    ConfigSession session(events, fast());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession(address), ConnectResult::Connected);
    ASSERT_TRUE(events.waitUntil([](Events& e) { return !e.reports.empty(); }));

    std::array<std::uint32_t, kBroadcastAddressCount> fields{};
    fields[0] = base::parseIpv4("10.0.0.255").value();
    fields[3] = base::parseIpv4("10.0.1.255").value();
    EXPECT_TRUE(session.sendSetDebug(1));
    EXPECT_TRUE(session.sendSetSyslogServer(base::parseIpv4("10.0.0.5").value()));
    // 65536 + 300 = 65836; the committed interval is expected to be 300, the low 16 bits of the
    // value sent.
    EXPECT_TRUE(session.sendSetBroadcastInterval(65536 + 300));
    EXPECT_TRUE(session.sendSetBroadcastAddresses(2, fields));
    EXPECT_TRUE(session.sendSetPassword("newpass"));

    // Nothing is applied before the Commit.
    std::this_thread::sleep_for(100ms);
    // After a 100 ms pause for the set commands to be processed, the state file must still show
    // zero commits.
    auto before = SimProcess::applianceState(dir.file("state.json"), address);
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["commits"], 0);

    EXPECT_TRUE(session.sendCommit());
    std::optional<nlohmann::json> after;
    // Polls the state file up to 100 times at 20 ms intervals, about 2 s, until it shows one
    // commit; the checks after the loop catch a time-out.
    for (int i = 0; i < 100; ++i) {
        after = SimProcess::applianceState(dir.file("state.json"), address);
        if (after && (*after)["commits"] == 1) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["commits"], 1);
    // The password sent before the commit is now the appliance's password, which the second
    // session below relies on.
    EXPECT_EQ((*after)["password"], "newpass");
    const auto& committed = (*after)["committed"];
    EXPECT_EQ(committed["debug"], true);
    EXPECT_EQ(committed["syslogServer"], "10.0.0.5");
    EXPECT_EQ(committed["broadcastInterval"], 300);
    EXPECT_EQ(committed["broadcastAddresses"][0], "10.0.0.255");
    EXPECT_EQ(committed["broadcastAddresses"][1], "10.0.1.255");
    EXPECT_EQ(committed["broadcastAddresses"][2], "0.0.0.0");

    // The new password logs in; the report shows what was committed.
    session.closeSession();
    // A new Events and session, so the report checked is the one sent after logging in with the
    // new password.
    Events again;
    ConfigSession second(again, fast());
    second.setPassword("newpass");
    ASSERT_EQ(second.connectSession(address), ConnectResult::Connected);
    ASSERT_TRUE(again.waitUntil([](Events& e) { return !e.reports.empty(); }));
    again.read([&](Events& e) {
        EXPECT_EQ(e.reports[0].debug, 1);
        EXPECT_EQ(e.reports[0].broadcastInterval, 300);
        // The second committed address is the one placed at entry 3 above.
        EXPECT_EQ(e.reports[0].broadcastAddresses[1], fields[3]);
        return 0;
    });
}

TEST_F(SessionSim, FloodOfDebugLinesArrivesWithoutALoss) {
    startSim("127.0.20.13", {"--fault", "flood-debug"});
    ConfigSession session(events, fast());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession("127.0.20.13"), ConnectResult::Connected);
    // Waits up to 20 s for 20000 lines; that count is only a lower bound, and the loop below
    // checks every line received.
    ASSERT_TRUE(events.waitUntil([](Events& e) { return e.debug.size() >= 20000; }, 20s));
    session.closeSession();
    events.read([](Events& e) {
        // The simulator numbers its lines from 1: any gap is a lost frame.
        for (std::size_t i = 0; i < e.debug.size(); ++i) {
            // Skips the six characters of "debug " and parses the next six; stoul reads the
            // leading digits and stops at the first non-digit.
            const unsigned long n = std::stoul(e.debug[i].substr(6, 6));
            // Line i (counting from 0) must carry number i + 1; the first mismatch is reported
            // once and the loop stops, so one gap does not flood the output.
            if (n != i + 1) {
                ADD_FAILURE() << "line " << i + 1 << " is " << e.debug[i];
                break;
            }
        }
        return 0;
    });
}

}  // namespace
}  // namespace vkr::protocol
