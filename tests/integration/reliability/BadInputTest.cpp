// Hostile appliances and hostile operator input, through the client's real
// chain: an appliance whose frames are cut short or whose texts are empty,
// discovery answers that were not asked for, more appliances than the table
// has slots, and every IPv4 field and the interval filled with what is not
// one. The operator gets a clear message, nothing is lost, nothing leaks.
// Addresses 127.0.72.x; the fleet runs in a network namespace of its own.
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "ReliabilitySupport.h"
#include "sdk/wire/Wire.h"
#include "tests/support/PrivateNetwork.h"

namespace vkr::reliability {
namespace {

using config::Control;
namespace wire = sdk::wire;

// A socket of the given type bound to address:port, or -1.
int boundSocket(int type, const std::string& address, std::uint16_t port) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by processes the test starts.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip(address);
    // On bind failure the socket is closed before returning -1, so a failed call leaves no
    // descriptor open.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True only if reading would not block before the timeout: data, end of stream, or a pending
// connection on a listening socket. Time-outs and poll errors both give false.
bool readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// --- an appliance whose configuration server misbehaves ------------------------

// Accepts one connection on address:40945 and runs a script on it. The
// vendor-library side is a simulator at the same address whose own
// configuration server listens elsewhere.
class HostileServer {
public:
    using Script = std::function<void(HostileServer&)>;

    // If bind or listen fails no thread starts, and listening() then reports false; the
    // constructor itself signals nothing.
    HostileServer(const std::string& address, Script script) {
        listenFd_ = boundSocket(SOCK_STREAM, address, protocol::kPort);
        if (listenFd_ < 0 || ::listen(listenFd_, 1) != 0) {
            return;
        }
        // The thread waits up to 5 s for one client, runs the script on that connection and closes
        // it when the script returns; returning is how a script ends the conversation.
        thread_ = std::thread([this, script = std::move(script)] {
            if (readable(listenFd_, 5s)) {
                fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd_ >= 0) {
                    script(*this);
                    ::close(fd_);
                }
            }
        });
    }
    // Joining first lets the script finish before the listening socket it waited on is closed.
    ~HostileServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
    }
    bool listening() const { return thread_.joinable(); }

    // count cuts the frame short: send(bytes, 6) puts only its first six bytes on the wire.
    // MSG_NOSIGNAL turns a write to a closed client into an error instead of SIGPIPE; the result
    // is ignored.
    void send(const protocol::Bytes& bytes, std::size_t count = SIZE_MAX) {
        const std::size_t n = std::min(count, bytes.size());
        [[maybe_unused]] const auto sent = ::send(fd_, bytes.data(), n, MSG_NOSIGNAL);
    }
    // The client's next message, or nothing after the timeout or its close.
    std::optional<protocol::ClientMessage> next(std::chrono::milliseconds timeout = 3s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Frames already assembled are used before reading more, and a frame that does not
            // decode as a client message is skipped without ending the wait.
            if (auto frame = assembler_.next()) {
                if (auto m = protocol::decodeClientMessage(*frame)) {
                    return m;
                }
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Each pass waits only for the time left to the deadline, so the whole call stays
            // within timeout.
            if (left.count() <= 0 || !readable(fd_, left)) {
                return std::nullopt;
            }
            std::uint8_t buffer[512];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            // recv returning 0 means the client closed; an error also ends the wait.
            if (n <= 0) {
                return std::nullopt;
            }
            assembler_.feed({buffer, static_cast<std::size_t>(n)});
        }
    }
    // Takes whatever the client sends until it closes (or the time is up).
    void holdUntilClientCloses(std::chrono::milliseconds timeout = 5s) {
        // Each call to next gets the full timeout again, so this returns only on close or after
        // that long without a decodable message.
        while (next(timeout)) {
        }
    }
    // Challenge (this text), any response accepted, then the settings request.
    bool acceptLogin(std::string_view challenge) {
        // Stops with false as soon as the client sends nothing within 3 s, so a script sends
        // nothing past the point the client reached.
        if (!next()) {
            return false;
        }
        send(protocol::encodeChallenge(challenge));
        if (!next()) {
            return false;
        }
        send(protocol::encodeLoginResult(true));
        return next().has_value();
    }

private:
    // listenFd_ stays -1 unless bind succeeds; fd_ is the accepted connection, used only by the
    // thread while the script runs.
    int listenFd_ = -1;
    int fd_ = -1;
    std::thread thread_;
    // Keeps the bytes of a partial frame between recv calls, so frames split across reads still
    // come out whole.
    protocol::FrameAssembler assembler_;
};

struct HostileCase {
    const char* name;
    const char* address;
    HostileServer::Script script;
    std::function<void(Chain&)> check;  // runs once the login ended
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

// A login that never completes must end with "Connection timed out." captioned "Connection", no
// configuration view, and the main window enabled again.
void expectTimedOut(Chain& c) {
    ASSERT_FALSE(c.shell.messages.empty());
    EXPECT_EQ(c.shell.messages.back().text, "Connection timed out.");
    EXPECT_EQ(c.shell.messages.back().caption, "Connection");
    EXPECT_FALSE(c.view.visible);
    EXPECT_TRUE(c.shell.mainWindowEnabled);
}

// Serial 7 and interval 30, which EmptyChallengeAndEmptyTexts expects to see as "7" and "30" in
// the view.
protocol::SettingsReport report() {
    protocol::SettingsReport r;
    r.serialNumber = 7;
    r.broadcastInterval = 30;
    return r;
}

const HostileCase kHostileCases[] = {
    {"ChallengeCutShortThenSilence", "127.0.72.10",
     [](HostileServer& s) {
         // The first next takes the client's opening message; the challenge frame is then cut
         // after 6 bytes and the connection held open, so only the client's own time-out can end
         // the login.
         s.next();
         s.send(protocol::encodeChallenge("abcdefgh"), 6);
         s.holdUntilClientCloses();
     },
     expectTimedOut},
    {"ChallengeCutShortThenClosed", "127.0.72.11",
     [](HostileServer& s) {
         // 11 bytes of the challenge, then the script returns and the thread closes the
         // connection; the client is still expected to report a time-out.
         s.next();
         s.send(protocol::encodeChallenge("abcdefgh"), 11);
     },
     expectTimedOut},
    {"EmptyChallengeAndEmptyTexts", "127.0.72.12",
     [](HostileServer& s) {
         // An empty challenge is accepted, then the report comes with empty time and debug texts.
         if (!s.acceptLogin("")) {
             return;
         }
         s.send(protocol::encodeSettingsReport(report()));
         s.send(protocol::encodePasswordStatus(false));
         s.send(protocol::encodeTimeStatus(0, ""));
         s.send(protocol::encodeDebugText(""));
         s.send(protocol::encodeDebugText("after the empty line"));
         s.holdUntilClientCloses();
     },
     [](Chain& c) {
         ASSERT_TRUE(c.shell.drainUntil([&] { return c.view.debug.lineCount() >= 2; }, 5s));
         EXPECT_TRUE(c.view.visible);
         EXPECT_EQ(c.view.text(Control::serialField), "7");
         EXPECT_EQ(c.view.text(Control::frequencyField), "30");
         EXPECT_EQ(c.view.text(Control::timeField), "");
         // Each debug line is followed by CRLF, so the empty line leaves a bare "\r\n" ahead of
         // the second line.
         EXPECT_EQ(c.view.text(Control::debugTextField), "\r\nafter the empty line\r\n");
         // A password status of false is expected to bring up "Password not set".
         EXPECT_TRUE(c.hasMessage("Password not set"));
     }},
    {"ReportCutShortThenClosed", "127.0.72.13",
     [](HostileServer& s) {
         if (s.acceptLogin("0123456789abcde")) {
             // Only the first 20 bytes of the report frame are sent before the script returns and
             // the connection closes.
             s.send(protocol::encodeSettingsReport(report()), 20);
         }
     },
     [](Chain& c) {
         // Waits for the connection to drop, then drains once more so every queued event of the
         // loss is handled before the view is checked.
         ASSERT_TRUE(c.shell.drainUntil([&] { return !c.connection.connected(); }, 5s));
         c.shell.drain();
         EXPECT_TRUE(c.view.visible);
         EXPECT_EQ(c.view.text(Control::serialField), "") << "nothing of the cut frame is used";
         // Save says what did not reach the appliance instead of claiming success.
         c.view.setText(Control::frequencyField, "45");
         c.workflow.saveConfiguration();
         ASSERT_TRUE(c.shell.drainUntil([&] { return !c.view.visible; }, 10s));
         ASSERT_FALSE(c.shell.messages.empty());
         EXPECT_EQ(c.shell.messages.back().caption, "Error");
         EXPECT_NE(c.shell.messages.back().text.find("Broadcast Frequency (connection lost)"),
                   std::string::npos)
             << c.shell.messages.back().text;
     }},
};

class HostileAppliance : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileAppliance, LoginEndsAndNothingIsReadPastTheBytesThatCame) {
    if (test::SimProcess::defaultPath().empty()) {
        GTEST_SKIP() << "VKR_SIM is set by ctest";
    }
    const HostileCase& hc = GetParam();
    // Descriptor and thread counts are taken before the Chain is built and compared after its
    // scope ends, when every destructor has run.
    const Resources before = Resources::now();
    {
        Chain c;
        // --port 40999 moves the simulator's own configuration server, leaving the standard port
        // at this address to HostileServer.
        ASSERT_TRUE(c.sim.start({"--address", hc.address, "--port", "40999"})) << c.sim.error();
        HostileServer server(hc.address, hc.script);
        ASSERT_TRUE(server.listening());
        ASSERT_EQ(c.search(hc.address), DSC_OK);
        // The one appliance found must have its details read without error, as row 0.
        ASSERT_EQ(c.table.fetchAllDetails(c.sink), std::vector<std::size_t>{0});
        c.shell.typedPassword = "pw";
        c.workflow.openConfiguration(c.table.lookup(0));
        // Waits until the view opens or the busy state ends; the case's check decides which
        // outcome was right.
        ASSERT_TRUE(c.shell.drainUntil([&] { return c.view.visible || !c.shell.busy; }, 5s));
        hc.check(c);
        // A view still open is cancelled so the chain shuts down with no session left running.
        if (c.workflow.isOpen()) {
            c.view.listener->notifyCancel();
        }
    }
    EXPECT_EQ(Resources::now(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileAppliance, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- discovery answers that were not asked for ----------------------------------

// Plays an appliance at asked:40946. Every request gets forged answers first:
// the right id from another address, a wrong id and a wrong type from the
// asked one; the genuine answer follows only while genuine is set.
class SpoofingResponder {
public:
    // Both sockets are bound on the discovery port, one per address, so a forged answer can come
    // from the right port on the wrong address.
    SpoofingResponder(const std::string& asked, const std::string& other)
        : asked_(boundSocket(SOCK_DGRAM, asked, wire::kPort)),
          other_(boundSocket(SOCK_DGRAM, other, wire::kPort)),
          askedAddress_(ip(asked)) {
        thread_ = std::thread([this] { run(); });
    }
    // run sees stop_ within one 50 ms poll, so the join returns soon after.
    ~SpoofingResponder() {
        stop_ = true;
        thread_.join();
        ::close(asked_);
        ::close(other_);
    }
    bool ok() const { return asked_ >= 0 && other_ >= 0; }

    std::atomic<bool> genuine{true};
    static constexpr wire::Mac kMac{0x02, 0x00, 0x7F, 0x00, 0x48, 0x14};

private:
    // Sends back to the requester's address and port as recvfrom reported them.
    void answer(int fd, const sockaddr_in& to, wire::Message m) {
        const auto bytes = wire::encode(m);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    void run() {
        while (!stop_) {
            if (!readable(asked_, 50ms)) {
                continue;
            }
            std::uint8_t buffer[wire::kMaxDatagram];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const auto n = ::recvfrom(asked_, buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &size);
            wire::Message request;
            // Datagrams that fail to decode get no answer at all.
            if (n <= 0 || wire::decode({buffer, static_cast<std::size_t>(n)}, request) !=
                              wire::DecodeError::None) {
                continue;
            }
            // The genuine answer; each forgery is a copy that differs only in the fields changed
            // below.
            wire::Message m;
            m.answer = true;
            m.type = request.type;
            m.id = request.id;
            m.status = wire::StatusOk;
            m.mac = kMac;
            namespace f = wire::field;
            // Only a search answer carries device values, including the version 300 that the test
            // expects the table to keep.
            if (request.type == wire::Type::Search) {
                m.values[f::SoftwareVersion] = 300;
                m.values[f::ProductCode] = DSC_PRODUCT_VKR7200;
                m.values[f::Address] = askedAddress_;
                m.values[f::Netmask] = ip("255.255.255.0");
            }
            auto forged = [&](std::uint32_t version, const char* text) {
                wire::Message x = m;
                // Forged versions 901 to 903 are set only on search answers, so a record showing
                // one of them tells which forgery was taken.
                x.values[f::SoftwareVersion] = request.type == wire::Type::Search ? version : 0;
                x.text = text;
                return x;
            };
            answer(other_, from, forged(901, "from-another-address"));
            wire::Message wrongId = forged(902, "wrong-id");
            // Flipping the lowest bit always gives a different id, e.g. 6 becomes 7 and 7 becomes
            // 6.
            wrongId.id ^= 1;
            answer(asked_, from, wrongId);
            wire::Message wrongType = forged(903, "wrong-type");
            // A search is answered as GetName and any other request as Search, so the type never
            // matches the request.
            wrongType.type =
                request.type == wire::Type::Search ? wire::Type::GetName : wire::Type::Search;
            answer(asked_, from, wrongType);
            // Every forgery goes out before the genuine answer, so a client that took the first
            // answer would record a forged one.
            if (genuine) {
                m.text = "genuine";
                answer(asked_, from, m);
            }
        }
    }

    int asked_;
    int other_;
    std::uint32_t askedAddress_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HostileDiscovery, AnswersThatWereNotAskedForAreIgnored) {
    const Resources before = Resources::now();
    {
        Chain c;
        SpoofingResponder responder("127.0.72.20", "127.0.72.21");
        ASSERT_TRUE(responder.ok());

        ASSERT_EQ(c.search("127.0.72.20"), DSC_OK);
        // Four answers per search, one appliance stored: the forged ones added no entries.
        ASSERT_EQ(c.table.count(), 1u);
        devices::DeviceRecord* record = c.table.lookup(0);
        EXPECT_EQ(record->softwareVersion(), 300u) << "a forged answer was taken";
        EXPECT_EQ(record->macAddress(), SpoofingResponder::kMac);
        char name[DSC_NAME_SIZE] = {};
        EXPECT_EQ(c.library->getName(record->handle(), name), DSC_OK);
        EXPECT_STREQ(name, "genuine");

        // Only forged answers: nobody answered.
        responder.genuine = false;
        // Cleared so a "genuine" left over from the last call cannot pass the empty-string check.
        std::memset(name, 0, sizeof name);
        // With only forgeries arriving, getName must time out and leave the buffer untouched.
        EXPECT_EQ(c.library->getName(record->handle(), name), DSC_E_TIMEOUT);
        EXPECT_STREQ(name, "");
        ASSERT_EQ(c.search("127.0.72.20"), DSC_OK);
        // A new search with only forged answers must leave the table empty and tell the operator
        // nothing was found.
        EXPECT_EQ(c.table.count(), 0u);
        EXPECT_TRUE(c.hasMessage("No VKR-7200 servers found"));
    }
    EXPECT_EQ(Resources::now(), before);
}

// --- more appliances than the table has slots ------------------------------------

constexpr int kMore = 10;  // appliances beyond the first simulator's 254

// The child's part; its findings go to out as "key value" lines.
int searchCrowd(FILE* out) {
    // Starts both fleets with up to 60 s each; if either fails, one error line with both errors is
    // written and 1 returned.
    test::SimProcess fleet;
    test::SimProcess more;
    if (!fleet.start({"--address", "10.77.0.1", "--fleet", "254"}, 60s) ||
        !more.start(
            {"--address", "10.78.0.1", "--fleet", std::to_string(kMore), "--hostname", "more"},
            60s)) {
        std::fprintf(out, "error %s %s\n", fleet.error().c_str(), more.error().c_str());
        return 1;
    }
    const Resources before = Resources::now();
    {
        auto library = devices::makeSdkVendorLibrary();
        devices::DeviceTable table(*library);
        struct Count : devices::MessageSink {
            int n = 0;
            void showMessage(const std::string&, const std::string&) override { ++n; }
        } sink;
        // Two rounds with a clear between them check that a second search fills the table the same
        // way.
        for (int round = 1; round <= 2; ++round) {
            table.clear();
            const int status = table.enumerate(devices::kBroadcastTarget);
            int filled = 0;
            // Counts non-null entries over indices 0 to 299, beyond the 255 expected, so a record
            // past count or a hole below it would change filled.
            for (int i = 0; i < 300; ++i) {
                filled += table.lookup(i) != nullptr ? 1 : 0;
            }
            const auto rows = table.fetchAllDetails(sink);
            // Each value goes out as a "key value" line, e.g. "count1 255", which the test below
            // reads back by key.
            std::fprintf(out, "status%d %d\ncount%d %u\nfilled%d %d\nrows%d %zu\n", round, status,
                         round, table.count(), round, filled, round, rows.size());
        }
        std::fprintf(out, "messages %d\n", sink.n);
    }
    // Taken after the library and table are destroyed, so a descriptor or thread they left would
    // show as a positive difference.
    const Resources after = Resources::now();
    std::fprintf(out, "fds %ld\nthreads %ld\n", after.fds - before.fds,
                 after.threads - before.threads);
    // Exit codes of both simulators; the test expects 0 from each.
    std::fprintf(out, "fleetExit %d\nmoreExit %d\n", fleet.stop(), more.stop());
    return 0;
}

TEST(HostileDiscovery, MoreAppliancesThanSlotsFillTheTableAndNoMore) {
    // Root is needed to create the private network namespace; runInPrivateNetwork can still report
    // a skip of its own.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create a private network namespace for the broadcast";
    }
    ASSERT_FALSE(test::SimProcess::defaultPath().empty()) << "VKR_SIM is not set";
    // Two networks: vkr0 with 254 appliances, vkr1 with kMore more (the
    // client's addresses are also appliances').
    auto outcome = test::runInPrivateNetwork(
        {{"vkr0", "10.77.0.", 254}, {"vkr1", "10.78.0.", kMore}}, searchCrowd);
    if (outcome.skipped) {
        GTEST_SKIP() << outcome.text;
    }
    ASSERT_TRUE(outcome.ok) << outcome.text;
    auto& got = outcome.values;
    for (const char* round : {"1", "2"}) {
        SCOPED_TRACE(std::string("search ") + round);
        EXPECT_EQ(got[std::string("status") + round], DSC_OK);
        // 254 + 10 = 264 appliances answer; with filled and rows also 255, no slot is empty and
        // every stored appliance got a row, in each round.
        EXPECT_EQ(got[std::string("count") + round], 255) << "264 answered; 255 slots";
        EXPECT_EQ(got[std::string("filled") + round], 255);
        EXPECT_EQ(got[std::string("rows") + round], 255);
    }
    EXPECT_EQ(got["messages"], 0) << "every stored appliance's details were read";
    EXPECT_EQ(got["fds"], 0);
    EXPECT_EQ(got["threads"], 0);
    EXPECT_EQ(got["fleetExit"], 0);
    EXPECT_EQ(got["moreExit"], 0);
}

// --- the operator's own input ------------------------------------------------------

TEST(HostileOperator, EveryAddressFieldAndTheIntervalRefuseWhatIsNotOne) {
    if (test::SimProcess::defaultPath().empty()) {
        GTEST_SKIP() << "VKR_SIM is set by ctest";
    }
    const std::string address = "127.0.72.30";
    Chain c;
    // The state file lets the checks below see what the simulator committed.
    ASSERT_TRUE(c.sim.start({"--address", address, "--password", "pw", "--gateway", "127.0.72.1",
                             "--state-file", c.stateFile()}))
        << c.sim.error();
    ASSERT_EQ(c.search(address), DSC_OK);
    ASSERT_EQ(c.table.fetchAllDetails(c.sink), std::vector<std::size_t>{0});
    c.shell.typedPassword = "pw";
    c.workflow.openConfiguration(c.table.lookup(0));
    // The form is ready once the serial field has text, that is, once the report has arrived.
    ASSERT_TRUE(c.shell.drainUntil([&] { return !c.view.text(Control::serialField).empty(); }));
    // Syslog on with a valid server and a changed hostname: the refusals below must leave these as
    // they are, and the last save must commit them.
    c.view.setChecked(Control::syslogCheckBox, true);
    c.view.setText(Control::syslogServerField, "10.0.0.5");
    c.view.setText(Control::hostnameField, "kept");

    struct Field {
        Control control;
        const char* name;
    };
    std::vector<Field> fields = {{Control::ipAddressField, "IP address"},
                                 {Control::netmaskField, "subnet mask"},
                                 {Control::gatewayField, "gateway"},
                                 {Control::syslogServerField, "syslog server"}};
    // Every broadcast address field is checked too, after the four named ones.
    for (std::size_t i = 0; i < config::kBroadcastFieldCount; ++i) {
        fields.push_back({config::broadcastAddressField(i), "broadcast address"});
    }
    const char* const notAddresses[] = {"1.2.3",    "256.0.0.1",  "1.2.3.4.5",  "a.b.c.d",
                                        "1..3.4",   " 1.2.3.4",   "0x7f.0.0.1", "1.2.3.-4",
                                        "1.2.3.4x", "１.２.３.４"};
    const char* const notIntervals[] = {"12a", "-1", "65536", " 60", "1e3", "0x10", "６０"};

    // Each bad text must give exactly one Error naming the field and quoting the text, keep the
    // window open with the text as typed, and leave the hostname alone; the original is put back
    // so the next check starts from a valid form.
    auto refused = [&](Control control, const std::string& text, const std::string& expected) {
        SCOPED_TRACE(text);
        const std::string original = c.view.text(control);
        c.shell.messages.clear();
        c.view.setText(control, text);
        c.workflow.saveConfiguration();
        c.shell.drain();
        ASSERT_EQ(c.shell.messages.size(), 1u);
        EXPECT_EQ(c.shell.messages[0].text, expected);
        EXPECT_EQ(c.shell.messages[0].caption, "Error");
        EXPECT_TRUE(c.workflow.isOpen() && c.view.visible) << "the operator can correct it";
        EXPECT_EQ(c.view.text(control), text) << "what the operator typed is kept";
        EXPECT_EQ(c.view.text(Control::hostnameField), "kept");
        c.view.setText(control, original);
    };
    // k runs on across fields, so with ten bad addresses the first field gets texts 0 to 2, the
    // second 3 to 5, and the fourth wraps to 9, 0 and 1.
    std::size_t k = 0;
    for (const auto& field : fields) {
        // Every field gets several texts; every text meets several fields.
        for (int j = 0; j < 3; ++j, ++k) {
            const std::string text = notAddresses[k % std::size(notAddresses)];
            refused(field.control, text,
                    std::string("The ") + field.name + " \"" + text +
                        "\" is not a valid IPv4 address (four numbers from 0 to 255 separated "
                        "by dots).");
        }
    }
    // 65536 is one past the largest interval allowed; the others fail on letters, sign, a leading
    // space, exponent or hex notation, or full-width digits.
    for (const char* text : notIntervals) {
        refused(Control::frequencyField, text,
                "The broadcast frequency must be a number of seconds from 0 to 65535.");
    }

    // Nothing reached the appliance; the same window then saves what is valid.
    auto s = test::SimProcess::applianceState(c.stateFile(), address);
    // The hostname still has the simulator's starting value and no commit happened, so none of the
    // refused saves reached the appliance.
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["hostname"], "vkr7200");
    EXPECT_EQ((*s)["commits"], 0);
    c.shell.messages.clear();
    // With every field restored, the same window saves and closes.
    c.workflow.saveConfiguration();
    ASSERT_TRUE(c.shell.drainUntil([&] { return !c.view.visible; }));
    EXPECT_EQ(c.shell.messages.back().text, "Settings saved successfully.");
    // Waits for the first commit, then checks that the hostname and syslog server set before the
    // refusals were kept.
    const auto saved = c.stateAfterCommits(address, 1);
    EXPECT_EQ(saved["hostname"], "kept");
    EXPECT_EQ(saved["committed"]["syslogServer"], "10.0.0.5");
}

}  // namespace
}  // namespace vkr::reliability
