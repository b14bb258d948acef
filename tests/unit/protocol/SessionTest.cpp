// ConfigSession against a scripted appliance on 127.0.41.x: the test plays
// the appliance's side frame by frame over a real loopback connection.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ConfigSession.h"
#include "tests/support/ManualClock.h"

namespace vkr::protocol {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kApplianceAddress = "127.0.41.1";
constexpr auto kWait = 5s;  // generous bound for things that must happen

// One accepted connection, seen from the appliance.
class Peer {
public:
    // Owns the descriptor; -1 marks a peer without a connection, which close() leaves alone and on
    // which every send fails its assertion.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // MSG_NOSIGNAL turns a write to a connection the client has closed into an error return
    // instead of SIGPIPE; the assertion requires the whole buffer to go in one call.
    void send(const Bytes& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // For sends that may hit a connection the client has already closed, where a failure is
    // expected and must not fail the test.
    void sendIgnoringErrors(const Bytes& bytes) {
        [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Sends one byte per call with a 1 ms pause, so the client gets frames split over many reads
    // and has to assemble them.
    void dribble(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            ASSERT_EQ(::send(fd_, &b, 1, MSG_NOSIGNAL), 1);
            std::this_thread::sleep_for(1ms);
        }
    }

    // The next frame from the client, decoded; nothing on end of stream or time-out.
    std::optional<ClientMessage> receive(std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A frame already assembled from an earlier read is returned before polling again,
            // since one recv can bring several frames.
            if (auto f = assembler_.next()) {
                return decodeClientMessage(*f);
            }
            // The time left is worked out again each round, so the whole call, not each poll, is
            // bounded by timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            std::uint8_t buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // An orderly close (0) and an error both count as end of stream and set eof_, which
            // closedByClient reports.
            if (n <= 0) {
                eof_ = true;
                return std::nullopt;
            }
            assembler_.feed({buf, static_cast<std::size_t>(n)});
        }
    }

    template <typename M>
    M receiveAs() {
        auto m = receive();
        // The failure message names the variant index received, or tells end of stream apart from
        // a plain time-out.
        EXPECT_TRUE(m && std::holds_alternative<M>(*m))
            << (m      ? "got message #" + std::to_string(m->index())
                : eof_ ? "end of stream"
                       : "nothing");
        // On a mismatch the test goes on with a default-constructed M, so later steps still run
        // and report their own failures.
        return m && std::holds_alternative<M>(*m) ? std::get<M>(*m) : M{};
    }

    // True once the client has closed its end.
    bool closedByClient(std::chrono::milliseconds timeout = kWait) {
        // Reads and drops frames until end of stream; a time-out on a connection that is still
        // open ends the loop with false.
        while (!eof_ && receive(timeout)) {
        }
        return eof_;
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // The whole login from the appliance's side; gives the response digest text.
    std::string login(const std::string& challenge, bool accept) {
        // Keeps the client's order: challenge request, challenge, response, then the result.
        receiveAs<ChallengeRequestMessage>();
        send(encodeChallenge(challenge));
        auto response = receiveAs<LoginResponseMessage>();
        send(encodeLoginResult(accept));
        return response.digestText;
    }

private:
    int fd_;
    FrameAssembler assembler_;
    bool eof_ = false;
};

class FakeAppliance {
public:
    FakeAppliance() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port 0 lets the kernel pick a free port, which getsockname reads back for the session
        // options.
        a.sin_port = 0;
        ::inet_pton(AF_INET, kApplianceAddress, &a.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t size = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~FakeAppliance() { ::close(fd_); }

    std::uint16_t port() const { return port_; }

    std::unique_ptr<Peer> accept() {
        pollfd p{fd_, POLLIN, 0};
        // Waits at most five seconds; without a connection it gives a peer holding -1, so the test
        // fails at its next step instead of blocking in accept.
        if (::poll(&p, 1, 5000) != 1) {
            ADD_FAILURE() << "no connection came";
            return std::make_unique<Peer>(-1);
        }
        return std::make_unique<Peer>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Records every callback, in order, and lets a test wait for one.
class Recorder : public SessionListener {
public:
    void onLoginAccepted() override { add("accepted"); }
    void onLoginRefused() override { add("refused"); }
    void onConnectTimeout() override { add("timeout"); }
    void onSettingsReport(const SettingsReport& r) override {
        add("report " + std::to_string(r.serialNumber));
    }
    void onPasswordStatus(bool set) override { add(set ? "password set" : "password not set"); }
    void onTimeStatus(std::uint8_t kind, const std::string& text) override {
        add("time " + std::to_string(kind) + " " + text);
    }
    void onDebugText(const std::string& line) override { add("debug " + line); }
    void onConnectionLost() override { add("lost"); }

    // Waits until count events have been recorded; gives them all.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        // Gives whatever has been recorded when the time-out passes, even fewer than count events,
        // so the following expectation shows what is missing.
        changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Lets a test act on an event, for example by closing the session, before the event is
    // recorded.
    std::function<void(const std::string&)> onEvent;  // runs on the session's thread

protected:
    // onEvent runs before the event is stored and outside the lock, so a callback that calls into
    // the session cannot deadlock with a waiting test, and once waitFor sees an event, its onEvent
    // call has returned.
    void add(const std::string& e) {
        if (onEvent) {
            onEvent(e);
        }
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class SessionTest : public ::testing::Test {
protected:
    SessionOptions options() {
        SessionOptions o;
        // Points the session at the fake appliance's port; the login time-out is measured on the
        // manual clock, so it passes only when a test advances clock.
        o.port = appliance.port();
        o.loginTimeout = 300ms;
        o.connectTimeout = 2s;
        o.clock = &clock;
        return o;
    }
    // Moves the login watcher's clock to the login time-out of every
    // connection made so far.
    void passLoginTimeout() { clock.advance(options().loginTimeout); }
    std::string digestText(const std::string& password, const std::string& challenge) {
        const Digest d = loginDigest(password, challenge);
        const auto* p = reinterpret_cast<const char*>(d.data());
        // The response carries the digest only up to its first zero byte; strnlen, bounded by the
        // 16 digest bytes, gives the same text when no byte is zero.
        return std::string(p, ::strnlen(p, d.size()));
    }

    test::ManualClock clock;
    FakeAppliance appliance;
    Recorder listener;
};

TEST_F(SessionTest, AcceptedLoginThenSettingsAndStatusInArrivalOrder) {
    ConfigSession session(listener, options());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    auto peer = appliance.accept();

    EXPECT_EQ(peer->login("abc", true), digestText("secret", "abc"));
    peer->receiveAs<SettingsRequestMessage>();
    SettingsReport report;
    report.serialNumber = 513;
    // Four frames go out in one write, and the listener must see them in the order they were sent.
    Bytes burst = encodeSettingsReport(report);
    for (const Bytes& b :
         {encodeTimeStatus(0, "12:00"), encodeDebugText("first"), encodeDebugText("second")}) {
        burst.insert(burst.end(), b.begin(), b.end());
    }
    peer->send(burst);
    EXPECT_THAT(listener.waitFor(5), ElementsAre("accepted", "report 513", "time 0 12:00",
                                                 "debug first", "debug second"));

    EXPECT_TRUE(session.connected());
    EXPECT_TRUE(session.sendSetDebug(1));
    EXPECT_TRUE(session.sendCommit());
    EXPECT_TRUE(peer->receiveAs<SetDebugMessage>().on);
    peer->receiveAs<CommitMessage>();

    // Moving past the login time-out after a result has arrived must bring no time-out.
    passLoginTimeout();
    EXPECT_EQ(listener.events().size(), 5u) << "no time-out after the login result";

    session.closeSession();
    EXPECT_FALSE(session.connected());
    EXPECT_TRUE(peer->closedByClient());
    EXPECT_EQ(listener.events().size(), 5u) << "our own close is not a lost connection";
}

TEST_F(SessionTest, RefusedLoginClearsTheLoginPasswordAndKeepsTheConnection) {
    ConfigSession session(listener, options());
    session.setPassword("secret");
    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    auto peer = appliance.accept();

    peer->login("abc", false);
    EXPECT_THAT(listener.waitFor(1), ElementsAre("refused"));
    // Answered with an empty password now: the copy the login used is wiped.
    peer->send(encodeChallenge("xyz"));
    EXPECT_EQ(peer->receiveAs<LoginResponseMessage>().digestText, digestText("", "xyz"));
    // Only the login's copy was wiped; the password the session was given is kept.
    EXPECT_EQ(session.password(), "secret");

    passLoginTimeout();
    EXPECT_THAT(listener.events(), ElementsAre("refused")) << "no time-out follows a refusal";
    EXPECT_TRUE(session.connected());
}

TEST_F(SessionTest, OnlyTheFirstLoginResultOfAConnectionIsReported) {
    // Runs once with an accepting first result and once with a refusing one.
    for (bool first : {true, false}) {
        Recorder recorder;
        ConfigSession session(recorder, options());
        session.setPassword("secret");
        ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
        auto peer = appliance.accept();
        peer->login("abc", first);
        Bytes flood;
        // After the first result come 100 more, alternating between accept and refuse; the time
        // status closes the flood, so once it is recorded every later result has been handled and
        // ignored.
        for (int i = 0; i < 100; ++i) {
            const Bytes b = encodeLoginResult(i % 2 == 0);
            flood.insert(flood.end(), b.begin(), b.end());
        }
        const Bytes marker = encodeTimeStatus(0, "12:00");
        flood.insert(flood.end(), marker.begin(), marker.end());
        peer->send(flood);
        EXPECT_THAT(recorder.waitFor(2),
                    ElementsAre(first ? "accepted" : "refused", "time 0 12:00"));
        if (first) {
            // A later "refused" did not wipe the password of the accepted login.
            peer->receiveAs<SettingsRequestMessage>();
            peer->send(encodeChallenge("xyz"));
            EXPECT_EQ(peer->receiveAs<LoginResponseMessage>().digestText,
                      digestText("secret", "xyz"));
        }
    }
}

TEST_F(SessionTest, TimeOutIsReportedOnceAfterTheConnectionWasClosed) {
    ConfigSession session(listener, options());
    // Atomic because it is written on the session's thread and read here.
    std::atomic<bool> connectedAtReport{true};
    listener.onEvent = [&](const std::string& e) {
        if (e == "timeout") {
            // Read inside the callback, so it tells whether the connection was already closed when
            // the time-out was reported.
            connectedAtReport = session.connected();
        }
    };
    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    auto peer = appliance.accept();
    peer->receiveAs<ChallengeRequestMessage>();
    peer->send(encodeChallenge("abc"));
    peer->receiveAs<LoginResponseMessage>();

    // One millisecond short of loginTimeout brings nothing; the last millisecond brings the
    // time-out.
    clock.advance(options().loginTimeout - 1ms);
    EXPECT_TRUE(listener.events().empty()) << "not before the time-out";
    clock.advance(1ms);
    EXPECT_THAT(listener.waitFor(1), ElementsAre("timeout"));
    EXPECT_FALSE(connectedAtReport);
    EXPECT_TRUE(peer->closedByClient());
    // Too late: a LoginResult now is not reported.
    peer->sendIgnoringErrors(encodeLoginResult(true));
    EXPECT_FALSE(session.sendCommit());
    session.closeSession();  // joins the threads: whatever they report has been reported
    EXPECT_THAT(listener.events(), ElementsAre("timeout"));
}

TEST_F(SessionTest, PeerDroppingTheConnectionIsReportedOnce) {
    struct Case {
        const char* when;
        bool loginFirst;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"after the login", true, {"accepted", "lost"}},
        {"during the login, and the login still times out", false, {"lost", "timeout"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        Recorder recorder;
        ConfigSession session(recorder, options());
        ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
        auto peer = appliance.accept();
        if (c.loginFirst) {
            peer->login("abc", true);
            recorder.waitFor(1);
        }
        peer->close();
        // Waits until "lost" has been recorded before moving the clock, so in the second case the
        // loss comes before the time-out; its index + 1 is the event count by then (2 or 1).
        const auto lost = std::find(c.expected.begin(), c.expected.end(), "lost");
        recorder.waitFor(static_cast<std::size_t>(lost - c.expected.begin()) + 1);
        passLoginTimeout();
        recorder.waitFor(c.expected.size());
        EXPECT_FALSE(session.connected());
        EXPECT_FALSE(session.sendCommit());
        session.closeSession();  // joins the threads: whatever they report has been reported
        EXPECT_EQ(recorder.events(), c.expected);
    }
}

TEST_F(SessionTest, ReconnectClosesTheOldConnectionFirst) {
    ConfigSession session(listener, options());
    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    auto first = appliance.accept();
    first->login("one", false);
    listener.waitFor(1);

    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    // A short wait is enough, since the old connection must already be closed when connectSession
    // returns.
    EXPECT_TRUE(first->closedByClient(100ms)) << "closed before connectSession returned";
    auto second = appliance.accept();
    second->login("two", true);
    EXPECT_THAT(listener.waitFor(2), ElementsAre("refused", "accepted"));
    second->receiveAs<SettingsRequestMessage>();
    EXPECT_TRUE(session.sendCommit());
    second->receiveAs<CommitMessage>();
}

TEST_F(SessionTest, FramesDribbledOneByteAtATime) {
    ConfigSession session(listener, options());
    session.setPassword("pw");
    ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
    auto peer = appliance.accept();
    peer->receiveAs<ChallengeRequestMessage>();
    peer->dribble(encodeChallenge("dribble"));
    EXPECT_EQ(peer->receiveAs<LoginResponseMessage>().digestText, digestText("pw", "dribble"));
    peer->dribble(encodeLoginResult(true));
    SettingsReport report;
    report.serialNumber = 7;
    peer->dribble(encodeSettingsReport(report));
    EXPECT_THAT(listener.waitFor(2), ElementsAre("accepted", "report 7"));
}

TEST_F(SessionTest, SendsWithoutAConnectionGiveFalse) {
    ConfigSession session(listener, options());
    const std::array<std::uint32_t, kBroadcastAddressCount> none{};
    EXPECT_FALSE(session.connected());
    EXPECT_FALSE(session.sendSetDebug(1));
    EXPECT_FALSE(session.sendSetSyslogServer(0));
    EXPECT_FALSE(session.sendSetBroadcastInterval(60));
    EXPECT_FALSE(session.sendSetBroadcastAddresses(0, none));
    EXPECT_FALSE(session.sendSetPassword("x"));
    EXPECT_FALSE(session.sendCommit());

    // Nobody listens on this address: the connect fails and nothing is left open.
    SessionOptions o = options();
    // A separate session is made and dropped here; its failed connect must not call the listener.
    EXPECT_EQ(ConfigSession(listener, o).connectSession("127.0.41.2"),
              ConnectResult::ConnectFailed);
    EXPECT_TRUE(listener.events().empty());
}

TEST_F(SessionTest, CloseSessionFromInsideACallback) {
    // The workflow closes the session from its callbacks; that must neither
    // deadlock nor call the listener again.
    for (const char* trigger : {"accepted", "timeout", "lost"}) {
        SCOPED_TRACE(trigger);
        Recorder recorder;
        ConfigSession session(recorder, options());
        recorder.onEvent = [&](const std::string& e) {
            if (e == trigger) {
                session.closeSession();
            }
        };
        ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
        auto peer = appliance.accept();
        // Brings about the trigger: a completed login, a dropped connection, or the login
        // time-out.
        if (std::string(trigger) == "accepted") {
            peer->login("abc", true);
            EXPECT_TRUE(peer->closedByClient());
        } else if (std::string(trigger) == "lost") {
            peer->close();
        } else {
            passLoginTimeout();
        }
        recorder.waitFor(1);
        recorder.onEvent = nullptr;  // the callback has returned: the event is recorded after it
        // Moving the clock again after the close must bring no time-out.
        passLoginTimeout();
        EXPECT_THAT(recorder.events(), ElementsAre(trigger));
        EXPECT_FALSE(session.connected());
        // The next connect from outside joins what the callback closed.
        ASSERT_EQ(session.connectSession(kApplianceAddress), ConnectResult::Connected);
        auto again = appliance.accept();
        again->login("again", true);
        EXPECT_THAT(recorder.waitFor(2), ElementsAre(trigger, "accepted"));
    }
}

}  // namespace
}  // namespace vkr::protocol
