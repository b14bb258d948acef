// The appliance's answers to management requests, without sockets: each case
// is a request, the appliance's state and faults, and the answer expected.
#include <gtest/gtest.h>

#include <tuple>

#include "sdk/wire/FirmwareHeader.h"
#include "tests/unit/simulator/SimTestSupport.h"

namespace vkr::sim::test {
namespace {

using wire::Type;

// What the setters may change, compared as one.
auto settingsOf(const ApplianceState& s) {
    // As a std::tuple, one EXPECT_EQ compares all five settings and prints them all on failure.
    return std::tuple(s.hostname, s.address, s.netmask, s.gateway, s.dhcp);
}

// Every answer must echo the request's type, id and session, carry the appliance's MAC and
// StatusOk, and pass wire::answers; check then tests the values that belong to that type.
TEST(ManagementHandler, AnswersEchoTheRequestAndNameTheAppliance) {
    struct Case {
        Type type;
        std::uint32_t interface;
        bool (*check)(const wire::Message&);
    } cases[] = {
        {Type::Search, 0,
         [](const wire::Message& a) {
             namespace f = wire::field;
             // The search answer carries the software version, the product code, a flags word with
             // both DHCP and debug set, the network settings and the hostname.
             return a.values[f::SoftwareVersion] == 300 && a.values[f::ProductCode] == 0xC119 &&
                    a.values[f::Flags] == (wire::kFlagDhcp | wire::kFlagDebug) &&
                    a.values[f::Address] == ip("10.1.2.3") &&
                    a.values[f::Netmask] == ip("255.255.255.0") &&
                    a.values[f::Gateway] == ip("10.1.2.1") && a.text == "clock";
         }},
        {Type::GetIfConfig, wire::kInterfaceAll,
         [](const wire::Message& a) {
             namespace f = wire::field;
             // Asked with kInterfaceAll, the answer names kInterfaceOne as its interface.
             return a.values[f::Link] == 1 && a.values[f::IfIndex] == wire::kInterfaceOne &&
                    a.values[f::IfAddress] == ip("10.1.2.3") &&
                    a.values[f::IfNetmask] == ip("255.255.255.0") &&
                    a.values[f::IfGateway] == ip("10.1.2.1");
         }},
        {Type::GetIPConfig, wire::kInterfaceOne,
         [](const wire::Message& a) { return a.values[0] == 1; }},
        {Type::GetName, 0, [](const wire::Message& a) { return a.text == "clock"; }},
        {Type::GetEnvironmentMode, 0, [](const wire::Message& a) { return a.values[0] == 1; }},
        {Type::GetKernelInfo, 0,
         [](const wire::Message& a) { return a.blob[0] == '2' && a.blob[2] == '6'; }},
    };
    // The state is changed before the rig is built, so the DHCP flag and the environment mode read
    // back are both 1.
    auto initial = initialState();
    initial.dhcp = true;
    initial.environmentMode = 1;
    HandlerRig rig({}, initial);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The session is set by hand so that its echo in the answer can be checked.
        auto request = rig.request(c.type, c.interface);
        request.session = 0xABCD;
        const auto answer = rig.ask(request);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->answer);
        EXPECT_EQ(answer->type, c.type);
        EXPECT_EQ(answer->id, request.id);
        EXPECT_EQ(answer->session, 0xABCDu);
        EXPECT_EQ(answer->mac, kMac);
        EXPECT_EQ(answer->status, wire::StatusOk);
        EXPECT_TRUE(wire::answers(request, *answer));
        EXPECT_TRUE(c.check(*answer));
    }
}

TEST(ManagementHandler, GettersRefuseAnUnknownInterface) {
    HandlerRig rig;
    for (auto type : {Type::GetIfConfig, Type::GetIPConfig}) {
        // Interfaces 0, 2 and 254 are each refused with StatusBadParam.
        for (std::uint32_t interface : {0u, 2u, 254u}) {
            SCOPED_TRACE(interface);
            // The answer is dereferenced directly, as a refused getter still answers.
            EXPECT_EQ(rig.ask(rig.request(type, interface))->status, wire::StatusBadParam);
        }
    }
}

// The cases fix the order of checks: no session comes before the setter-fails fault, which comes
// before a bad value, as the bad-value case with the fault gets StatusFail; state changes only on
// StatusOk.
TEST(ManagementHandler, SettersCheckSessionThenFaultThenValueAndChangeOnlyWhenDone) {
    struct Case {
        const char* name;
        Type type;
        std::uint32_t interface;
        std::uint32_t value;
        const char* text;
        bool loggedIn;
        const char* fault;
        std::int32_t status;
        void (*expect)(ApplianceState&);  // the change when it is done
    } cases[] = {
        {"dhcp on", Type::SetIPConfig, 1, 1, "", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.dhcp = true; }},
        {"dhcp on, all interfaces", Type::SetIPConfig, 255, 1, "", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.dhcp = true; }},
        {"dhcp 2", Type::SetIPConfig, 1, 2, "", true, nullptr, wire::StatusBadParam, nullptr},
        {"dhcp on interface 2", Type::SetIPConfig, 2, 1, "", true, nullptr, wire::StatusBadParam,
         nullptr},
        {"no session", Type::SetIPConfig, 1, 1, "", false, nullptr, wire::StatusNotLoggedIn,
         nullptr},
        {"setter-fails", Type::SetIPConfig, 1, 1, "", true, fault::SetterFails, wire::StatusFail,
         nullptr},
        {"setter-fails, no session", Type::SetIPConfig, 1, 1, "", false, fault::SetterFails,
         wire::StatusNotLoggedIn, nullptr},
        {"setter-fails, bad value", Type::SetIPConfig, 1, 2, "", true, fault::SetterFails,
         wire::StatusFail, nullptr},
        {"netmask /16", Type::SetNetmask, 1, ip("255.255.0.0"), "", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.netmask = ip("255.255.0.0"); }},
        {"netmask /32", Type::SetNetmask, 1, ip("255.255.255.255"), "", true, nullptr,
         wire::StatusOk, [](ApplianceState& s) { s.netmask = ip("255.255.255.255"); }},
        {"netmask with a hole", Type::SetNetmask, 1, ip("255.0.255.0"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"netmask 0", Type::SetNetmask, 1, 0, "", true, nullptr, wire::StatusBadParam, nullptr},
        {"gateway off", Type::SetGateway, 1, 0, "", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.gateway = 0; }},
        {"gateway", Type::SetGateway, 1, ip("10.1.2.254"), "", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.gateway = ip("10.1.2.254"); }},
        {"gateway multicast", Type::SetGateway, 1, ip("224.0.0.1"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"gateway all ones", Type::SetGateway, 1, ip("255.255.255.255"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"gateway on interface 0", Type::SetGateway, 0, ip("10.1.2.254"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"name", Type::SetName, 0, 0, "new-name", true, nullptr, wire::StatusOk,
         [](ApplianceState& s) { s.hostname = "new-name"; }},
        {"empty name", Type::SetName, 0, 0, "", true, nullptr, wire::StatusBadParam, nullptr},
        {"name, no session", Type::SetName, 0, 0, "x", false, nullptr, wire::StatusNotLoggedIn,
         nullptr},
        {"address 0", Type::SetIP, 1, 0, "", true, nullptr, wire::StatusBadParam, nullptr},
        {"address multicast", Type::SetIP, 1, ip("239.1.1.1"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"address on interface 3", Type::SetIP, 3, ip("10.1.2.9"), "", true, nullptr,
         wire::StatusBadParam, nullptr},
        {"address, setter-fails", Type::SetIP, 1, ip("10.1.2.9"), "", true, fault::SetterFails,
         wire::StatusFail, nullptr},
    };
    // A new rig per case, so no change or session carries over to the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> faults;
        if (c.fault != nullptr) {
            faults.insert(c.fault);
        }
        HandlerRig rig(faults);
        auto request = rig.request(c.type, c.interface, c.value);
        request.text = c.text;
        // Session 0 stands for not logged in; hasSession(0) is false in the login test.
        request.session = c.loggedIn ? rig.login() : 0;
        // The expected state starts as a snapshot taken before sending; the case's expect function
        // applies the one change a success makes.
        auto expected = rig.appliance.snapshot();
        if (c.expect != nullptr) {
            c.expect(expected);
        }
        // send returns the raw reply, so decoding it also checks that the answer is well formed.
        const Reply reply = rig.send(request);
        wire::Message answer;
        ASSERT_EQ(wire::decode(reply.answer, answer), wire::DecodeError::None);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(settingsOf(rig.appliance.snapshot()), settingsOf(expected));
        // None of these cases moves the appliance or binds a socket; a SetIP to a new address is
        // covered in the next test.
        EXPECT_FALSE(reply.moveTo);
        EXPECT_TRUE(rig.sockets.binds.empty());
    }
}

// SetIP binds the new address before answering, so a failed bind can still be answered with
// StatusFail; the move itself is handed back in reply.moveTo.
TEST(ManagementHandler, ANewAddressIsBoundBeforeTheAnswerAndTakenUpAfterIt) {
    struct Case {
        const char* name;
        const char* address;
        const char* otherAppliance;
        bool bindWorks;
        std::int32_t status;
        bool moves;
    } cases[] = {
        {"free", "10.1.2.9", nullptr, true, wire::StatusOk, true},
        {"where it is", "10.1.2.3", nullptr, true, wire::StatusOk, false},
        {"taken by another appliance", "10.1.2.9", "10.1.2.9", true, wire::StatusFail, false},
        {"cannot be bound", "10.1.2.9", nullptr, false, wire::StatusFail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        // With bindWorks false the fake bind fails.
        rig.sockets.bindWorks = c.bindWorks;
        if (c.otherAppliance != nullptr) {
            // others holds addresses of other simulated appliances; an address found there counts
            // as taken.
            rig.sockets.others.insert(ip(c.otherAppliance));
        }
        auto request = rig.request(Type::SetIP, 1, ip(c.address));
        request.session = rig.login();
        const Reply reply = rig.send(request);
        wire::Message answer;
        ASSERT_EQ(wire::decode(reply.answer, answer), wire::DecodeError::None);
        EXPECT_EQ(answer.status, c.status);
        // Only a free address that differs from the current one yields moveTo; the current address
        // answers Ok with nothing to move.
        EXPECT_EQ(reply.moveTo, c.moves ? std::optional(ip(c.address)) : std::nullopt);
        // The poll loop moves the appliance once the answer has left.
        EXPECT_EQ(rig.appliance.snapshot().address, ip("10.1.2.3"));
    }
}

// Login answers Ok with a nonzero token in values[0] when the password matches or management is
// open, and a refused login leaves no session.
TEST(ManagementHandler, LoginGivesATokenThatLogoutEnds) {
    auto open = initialState();
    // With openManagement any password is accepted, the empty one included.
    open.openManagement = true;
    struct Case {
        const char* name;
        ApplianceState state;
        const char* password;
        std::int32_t status;
    } cases[] = {
        {"right password", initialState(), kPassword, wire::StatusOk},
        {"wrong password", initialState(), "Secret", wire::StatusFail},
        {"empty password", initialState(), "", wire::StatusFail},
        {"empty password, open management", open, "", wire::StatusOk},
        {"password, open management", open, kPassword, wire::StatusOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig({}, c.state);
        auto login = rig.request(Type::Login);
        login.text = c.password;
        const auto answer = rig.ask(login);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        const std::uint32_t token = answer->values[0];
        // Token 0 means no session, so a refused login must give 0.
        EXPECT_EQ(token != 0, c.status == wire::StatusOk);
        EXPECT_EQ(rig.handler.hasSession(token), c.status == wire::StatusOk);
    }

    HandlerRig rig;
    const std::uint32_t token = rig.login();
    auto logout = rig.request(Type::Logout);
    logout.session = token;
    EXPECT_EQ(rig.ask(logout)->status, wire::StatusOk);
    EXPECT_FALSE(rig.handler.hasSession(token));
    auto again = rig.request(Type::Logout);
    again.session = token;
    // again is a new request, not a retry, so with the session gone it is refused.
    EXPECT_EQ(rig.ask(again)->status, wire::StatusNotLoggedIn);
    // 0 is not a session token.
    EXPECT_FALSE(rig.handler.hasSession(0));
}

// Nine logins against a limit of eight: the oldest token is dropped and the other eight stay
// valid.
TEST(ManagementHandler, KeepsTheEightMostRecentSessions) {
    HandlerRig rig;
    std::vector<std::uint32_t> tokens;
    for (int i = 0; i < 9; ++i) {
        tokens.push_back(rig.login());
    }
    EXPECT_FALSE(rig.handler.hasSession(tokens[0]));
    for (int i = 1; i < 9; ++i) {
        EXPECT_TRUE(rig.handler.hasSession(tokens[static_cast<std::size_t>(i)])) << i;
    }
}

// Answers are remembered by peer, id and type; a repeat gets the stored bytes and is not performed
// again.
TEST(ManagementHandler, ARetriedRequestGetsTheSameAnswerAndIsNotCarriedOutTwice) {
    HandlerRig rig;
    const std::uint32_t token = rig.login();
    auto first = rig.request(Type::SetName);
    first.session = token;
    first.text = "first";
    auto second = rig.request(Type::SetName);
    second.session = token;
    second.text = "second";
    const auto firstBytes = rig.send(first).answer;
    rig.send(second);

    // The same id from the same peer: the remembered answer, the name stays.
    EXPECT_EQ(rig.send(first).answer, firstBytes);
    // The replay of first did not set the name again, so it stays "second".
    EXPECT_EQ(rig.appliance.snapshot().hostname, "second");
    // From another port, or as another type, it is a new request.
    const Peer otherPort{kPeer.address, static_cast<std::uint16_t>(kPeer.port + 1)};
    EXPECT_EQ(rig.ask(first, otherPort)->status, wire::StatusOk);
    EXPECT_EQ(rig.appliance.snapshot().hostname, "first");

    // A retried login gives the same token, a retried logout does not fail.
    auto login = rig.request(Type::Login);
    login.text = kPassword;
    // Retrying the login returns the remembered token instead of opening a second session.
    const auto token2 = rig.ask(login)->values[0];
    EXPECT_EQ(rig.ask(login)->values[0], token2);
    auto logout = rig.request(Type::Logout);
    logout.session = token2;
    EXPECT_EQ(rig.ask(logout)->status, wire::StatusOk);
    // The second logout replays the stored Ok answer, although the session is already gone.
    EXPECT_EQ(rig.ask(logout)->status, wire::StatusOk);
    EXPECT_FALSE(rig.handler.hasSession(token2));
}

// After the login and 31 more answers, the login is the 32nd answer back and is still replayed; 32
// more push it out of the store.
TEST(ManagementHandler, RemembersTheLast32Answers) {
    HandlerRig rig;
    auto login = rig.request(Type::Login);
    login.text = kPassword;
    const auto token = rig.ask(login)->values[0];
    for (int i = 0; i < 31; ++i) {
        rig.ask(rig.request(Type::GetEnvironmentMode));
    }
    EXPECT_EQ(rig.ask(login)->values[0], token) << "the 32nd answer back is still kept";
    for (int i = 0; i < 32; ++i) {
        rig.ask(rig.request(Type::GetEnvironmentMode));
    }
    // Performed anew, the login opens a new session with a different token.
    EXPECT_NE(rig.ask(login)->values[0], token) << "the 33rd is carried out anew";
}

// Faults change how the answer is delivered: LateAnswer wins over DuplicateAnswer, and Garbage
// adds five extra datagrams.
TEST(ManagementHandler, FaultModesShapeTheDelivery) {
    using D = Reply::Delivery;
    struct Case {
        std::set<std::string> faults;
        D delivery;
        std::size_t garbage;
    } cases[] = {
        {{}, D::Once, 0},
        {{fault::DuplicateAnswer}, D::Twice, 0},
        {{fault::LateAnswer}, D::Late, 0},
        {{fault::LateAnswer, fault::DuplicateAnswer}, D::Late, 0},
        {{fault::Garbage}, D::Once, 5},
        {{fault::Garbage, fault::LateAnswer}, D::Late, 5},
    };
    for (const auto& c : cases) {
        // PrintToString puts the fault set into the trace.
        SCOPED_TRACE(::testing::PrintToString(c.faults));
        HandlerRig rig(c.faults);
        const auto request = rig.request(Type::Search);
        const Reply reply = rig.send(request);
        wire::Message answer;
        ASSERT_EQ(wire::decode(reply.answer, answer), wire::DecodeError::None);
        EXPECT_TRUE(wire::answers(request, answer));
        EXPECT_EQ(reply.delivery, c.delivery);
        ASSERT_EQ(reply.garbage.size(), c.garbage);
        // No garbage datagram may decode as an answer to the request, so a client cannot take it
        // for the real one.
        for (const auto& bytes : reply.garbage) {
            wire::Message m;
            EXPECT_TRUE(wire::decode(bytes, m) != wire::DecodeError::None ||
                        !wire::answers(request, m))
                << "garbage that a client would take for the answer";
        }
        // A retry gets the remembered answer once, without the extras.
        const Reply retry = rig.send(request);
        // A retry gets the same bytes that were first answered.
        EXPECT_EQ(retry.answer, reply.answer);
        EXPECT_EQ(retry.delivery, D::Once);
        EXPECT_TRUE(retry.garbage.empty());
    }
}

// With NoAnswer the first copy of each request is dropped without being performed; the second is
// performed and answered, and a third is a replay.
TEST(ManagementHandler, NoAnswerLosesTheFirstCopyOfEveryRequestUnperformed) {
    HandlerRig rig({fault::NoAnswer});
    auto login = rig.request(Type::Login);
    login.text = kPassword;
    // ask returns empty when no answer is sent.
    EXPECT_FALSE(rig.ask(login));
    const auto token = rig.ask(login);
    ASSERT_TRUE(token);
    auto rename = rig.request(Type::SetName);
    rename.session = token->values[0];
    rename.text = "renamed";
    EXPECT_FALSE(rig.ask(rename));
    // The first copy of the rename was not performed.
    EXPECT_EQ(rig.appliance.snapshot().hostname, "clock");
    EXPECT_EQ(rig.ask(rename)->status, wire::StatusOk);
    EXPECT_EQ(rig.appliance.snapshot().hostname, "renamed");
    EXPECT_EQ(rig.ask(rename)->status, wire::StatusOk) << "the third copy is a retry";
}

// NameFails leaves GetName unanswered and stores nothing, so the retry goes unanswered too; Upload
// over UDP gets no answer; ForeignProduct changes the product code in search answers.
TEST(ManagementHandler, SomeRequestsGoUnansweredAndOthersLie) {
    HandlerRig nameFails({fault::NameFails});
    const auto getName = nameFails.request(Type::GetName);
    EXPECT_FALSE(nameFails.ask(getName));
    EXPECT_FALSE(nameFails.ask(getName)) << "nothing was remembered to replay";
    // Other types are still answered under NameFails.
    EXPECT_TRUE(nameFails.ask(nameFails.request(Type::Search)));

    HandlerRig rig;
    EXPECT_FALSE(rig.ask(rig.request(Type::Upload))) << "uploads come by TCP only";

    HandlerRig foreign({fault::ForeignProduct});
    // A different product code from the one in the first test's search answer.
    EXPECT_EQ(foreign.ask(foreign.request(Type::Search))->values[wire::field::ProductCode],
              0xC11Au);
}

// UpgradeOpen needs a session and a size from one header up to a header plus kMaxPayload; the
// ticket it returns admits one upload of exactly that size.
TEST(ManagementHandler, UpgradeOpenGivesATicketForOneSize) {
    constexpr std::uint32_t kHeader = wire::kImageHeaderSize;
    struct Case {
        const char* name;
        bool loggedIn;
        std::uint32_t size;
        bool listenerWorks;
        std::int32_t status;
    } cases[] = {
        {"no session", false, 1000, true, wire::StatusNotLoggedIn},
        {"shorter than a header", true, kHeader - 1, true, wire::StatusBadParam},
        {"header only", true, kHeader, true, wire::StatusOk},
        {"largest", true, kHeader + wire::kMaxPayload, true, wire::StatusOk},
        {"too large", true, kHeader + wire::kMaxPayload + 1, true, wire::StatusBadParam},
        {"no listener", true, 1000, false, wire::StatusFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        if (!c.listenerWorks) {
            // Without an upload port the listener is unavailable, which gives StatusFail.
            rig.sockets.uploadPort.reset();
        }
        auto open = rig.request(Type::UpgradeOpen);
        open.session = c.loggedIn ? rig.login() : 0;
        open.values[wire::field::FileSize] = c.size;
        const auto answer = rig.ask(open);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        const auto ticket = answer->values[wire::field::Ticket];
        // A refused open leaves no ticket that uploadExpected would accept.
        if (c.status != wire::StatusOk) {
            EXPECT_FALSE(rig.handler.uploadExpected(ticket, c.size));
            continue;
        }
        EXPECT_NE(ticket, 0u);
        // The answer reports the upload port the rig's sockets provide.
        EXPECT_EQ(answer->values[wire::field::UploadTcpPort], 40947u);
        EXPECT_TRUE(rig.handler.uploadExpected(ticket, c.size));
        // The ticket is bound to the size asked for: one byte more, or another ticket number, is
        // refused.
        EXPECT_FALSE(rig.handler.uploadExpected(ticket, c.size + 1));
        EXPECT_FALSE(rig.handler.uploadExpected(ticket + 1, c.size));
        // ticketUsed ends the ticket, so a second upload with it is refused.
        rig.handler.ticketUsed();
        EXPECT_FALSE(rig.handler.uploadExpected(ticket, c.size)) << "one upload per ticket";
    }
}

TEST(ManagementHandler, TakesWhatIsSentToItsAddressItsSubnetOrItsMac) {
    const wire::Mac other{0x02, 0, 0, 0, 0, 1};
    // An empty destination stands for a datagram that arrived on the appliance's own socket.
    const std::optional<std::uint32_t> ownSocket;
    struct Case {
        const char* name;
        Type type;
        wire::Mac mac;
        std::optional<std::uint32_t> destination;
        bool taken;
    } cases[] = {
        {"search, own socket", Type::Search, {}, ownSocket, true},
        {"zero MAC, not a search", Type::GetName, {}, ownSocket, false},
        {"own MAC, own socket", Type::GetName, kMac, ownSocket, true},
        {"other MAC, own socket", Type::GetName, other, ownSocket, false},
        {"search to all ones", Type::Search, {}, ip("255.255.255.255"), true},
        {"search to the subnet", Type::Search, {}, ip("10.1.2.255"), true},
        {"search to its address", Type::Search, {}, ip("10.1.2.3"), true},
        {"search to another subnet", Type::Search, {}, ip("10.1.3.255"), false},
        {"search to another address", Type::Search, {}, ip("10.1.2.4"), false},
        {"own MAC, to an address it left", Type::GetName, kMac, ip("10.1.2.99"), true},
        {"other MAC, wildcard", Type::Search, other, ip("255.255.255.255"), false},
    };
    // isFor is asked without sending anything, so every case sees the same state.
    HandlerRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = rig.request(c.type);
        request.mac = c.mac;
        // The appliance's own MAC is taken even at an address it has left, another MAC is refused
        // even on the broadcast address, and a zero MAC counts only for a search.
        EXPECT_EQ(rig.handler.isFor(request, c.destination), c.taken);
    }
}

}  // namespace
}  // namespace vkr::sim::test
