// Handling of received frames, without sockets: what is answered, what
// reaches the listener, what is ignored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/FrameDispatch.h"

namespace vkr::protocol {
namespace {

using ::testing::ElementsAre;

// Turns each listener callback into a short string, so a test can compare the whole sequence of
// notifications with ElementsAre; the serial number and the time kind are printed as decimal
// numbers.
class RecordingListener : public SessionListener {
public:
    void onLoginAccepted() override { events.push_back("accepted"); }
    void onLoginRefused() override { events.push_back("refused"); }
    void onConnectTimeout() override { events.push_back("timeout"); }
    void onSettingsReport(const SettingsReport& r) override {
        events.push_back("report " + std::to_string(r.serialNumber));
    }
    void onPasswordStatus(bool set) override {
        events.push_back(set ? "password set" : "password not set");
    }
    void onTimeStatus(std::uint8_t kind, const std::string& text) override {
        events.push_back("time " + std::to_string(kind) + " " + text);
    }
    void onDebugText(const std::string& line) override { events.push_back("debug " + line); }
    std::vector<std::string> events;
};

// Stands in for the session during dispatch: sent frames are collected in sent, challenges are
// answered from password, takeLoginResult answers acceptResults whatever it is asked, and notify
// calls the listener at once on the calling thread.
class FakeTarget : public FrameDispatchTarget {
public:
    bool sendFrame(std::span<const std::uint8_t> frame) override {
        sent.emplace_back(frame.begin(), frame.end());
        return true;
    }
    Digest challengeDigest(std::string_view challenge) override {
        return loginDigest(password, challenge);
    }
    bool takeLoginResult(bool) override { return acceptResults; }
    void clearLoginPassword() override { password.clear(); }
    void notify(const std::function<void(SessionListener&)>& call) override { call(listener); }

    std::string password = "pw";
    bool acceptResults = true;
    std::vector<Bytes> sent;
    RecordingListener listener;
};

// Rebuilds a received frame from encoded bytes: byte 6 is the group, byte 7 (the length) is
// skipped, and the payload starts after the eight header bytes.
Frame frameOf(const Bytes& bytes) {
    return Frame{bytes[6], Bytes(bytes.begin() + 8, bytes.end())};
}

TEST(Dispatch, ChallengeIsAnsweredWithTheDigestOfPasswordAndChallenge) {
    FakeTarget t;
    dispatchFrame(frameOf(encodeChallenge("abc")), t);
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.sent[0], encodeLoginResponse(loginDigest("pw", "abc")));
    // A challenge is answered on the wire only; the listener hears nothing of it.
    EXPECT_TRUE(t.listener.events.empty());
}

TEST(Dispatch, DigestWithAZeroAtIndexFiveGivesASixteenByteResponse) {
    // Find a challenge whose digest with "pw" has its first zero byte at index 5.
    std::string challenge;
    // Tries "c0", "c1" and so on in turn; the loop ends only once a matching challenge has been
    // found, because challenge stays empty until then.
    for (int i = 0; challenge.empty(); ++i) {
        const std::string c = "c" + std::to_string(i);
        const Digest d = loginDigest("pw", c);
        if (d[5] == 0 && d[0] && d[1] && d[2] && d[3] && d[4]) {
            challenge = c;
        }
    }
    FakeTarget t;
    dispatchFrame(frameOf(encodeChallenge(challenge)), t);
    ASSERT_EQ(t.sent.size(), 1u);
    // Five digest bytes before the zero give an eight-byte payload (length 8 at index 7, digest
    // length 6 at index 9), so 8 header bytes plus 8 make 16.
    EXPECT_EQ(t.sent[0].size(), 16u);
    EXPECT_EQ(t.sent[0][7], 8);
    EXPECT_EQ(t.sent[0][9], 6);
}

TEST(Dispatch, AcceptedLoginNotifiesThenRequestsTheSettings) {
    FakeTarget t;
    dispatchFrame(frameOf(encodeLoginResult(true)), t);
    EXPECT_THAT(t.listener.events, ElementsAre("accepted"));
    ASSERT_EQ(t.sent.size(), 1u);
    // The one frame sent is the settings request, the same bytes MessagesTest expects from
    // encodeSettingsRequest.
    EXPECT_EQ(t.sent[0], (Bytes{0xFF, 'Q', 'O', 'R', 0x00, 0x01, 0x01, 0x01, 0x00}));
}

TEST(Dispatch, RefusedLoginWipesTheLoginPasswordAndSendsNothing) {
    // Result bytes 0 and 2 are both refusals and must take the same path.
    for (std::uint8_t result : {0, 2}) {
        FakeTarget t;
        dispatchFrame(Frame{LoginAnswerGroup, {result}}, t);
        EXPECT_THAT(t.listener.events, ElementsAre("refused"));
        EXPECT_TRUE(t.sent.empty());
        EXPECT_EQ(t.password, "");
        // A later challenge on the same connection is answered with the wiped password.
        dispatchFrame(frameOf(encodeChallenge("xyz")), t);
        ASSERT_EQ(t.sent.size(), 1u);
        EXPECT_EQ(t.sent[0], encodeLoginResponse(loginDigest("", "xyz")));
    }
}

// When takeLoginResult gives false, neither an accepting nor a refusing result has any effect: no
// callback, no settings request, and the password is kept.
TEST(Dispatch, LoginResultTheSessionRefusesIsIgnored) {
    FakeTarget t;
    t.acceptResults = false;
    dispatchFrame(frameOf(encodeLoginResult(true)), t);
    dispatchFrame(frameOf(encodeLoginResult(false)), t);
    EXPECT_TRUE(t.listener.events.empty());
    EXPECT_TRUE(t.sent.empty());
    EXPECT_EQ(t.password, "pw");
}

TEST(Dispatch, StatusAndSettingsReachTheListenerOthersAreIgnored) {
    SettingsReport report;
    report.serialNumber = 513;
    FakeTarget t;
    for (const Bytes& b :
         {encodeSettingsReport(report), encodePasswordStatus(true), encodePasswordStatus(false),
          encodeTimeStatus(7, "noon"), encodeDebugText("hello"), encodeCommit(),
          Bytes{0xFF, 'Q', 'O', 'R', 0, 1, 0x81, 1, 0x09}}) {
        // The commit frame, built for the other direction, and the last frame, whose group byte is
        // 0x81, are dropped without a callback.
        dispatchFrame(frameOf(b), t);
    }
    EXPECT_THAT(t.listener.events, ElementsAre("report 513", "password set", "password not set",
                                               "time 7 noon", "debug hello"));
    // None of these frames makes the dispatcher send anything.
    EXPECT_TRUE(t.sent.empty());
}

}  // namespace
}  // namespace vkr::protocol
