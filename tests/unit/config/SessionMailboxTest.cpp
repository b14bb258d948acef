// The mailbox between the session's threads and the user-interface thread:
// the test's thread plays the user-interface thread (it drains the fake
// shell's queue); std::async threads play the session's receive thread.
#include "config/SessionMailbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigFakes.h"

namespace vkr::config {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes what it is handed into one list, on the thread that drains.
class RecordingReceiver : public SessionMailbox::Receiver {
public:
    std::vector<std::string> events;
    std::vector<std::size_t> debugBatches;
    std::vector<std::string> debugLines;

    void onLoginAccepted() override { events.push_back("accepted"); }
    void onLoginRefused() override { events.push_back("refused"); }
    void onConnectTimeout() override { events.push_back("timeout"); }
    void onConnectionLost() override { events.push_back("lost"); }
    void onPasswordStatus(bool set) override {
        events.push_back(set ? "password set" : "password not set");
    }
    void onStatus(const SessionStatus& s) override {
        std::string e = "status";
        if (s.report) {
            e += " report " + std::to_string(s.report->serialNumber);
        }
        if (s.timeLabel) {
            e += *s.timeLabel == TimeLabel::currentTime ? " label current" : " label last";
        }
        if (s.timeText) {
            e += " time " + *s.timeText;
        }
        events.push_back(e);
    }
    void onDebugLines(const std::vector<std::string>& lines) override {
        debugBatches.push_back(lines.size());
        debugLines.insert(debugLines.end(), lines.begin(), lines.end());
        events.push_back("debug");
    }
};

class SessionMailboxTest : public ::testing::Test {
protected:
    // Sends count numbered debug lines from a thread of its own; sent counts
    // the calls that have returned.
    std::future<void> floodFromSession(std::size_t count) {
        return std::async(std::launch::async, [this, count] {
            for (std::size_t i = 0; i < count; ++i) {
                mailbox->onDebugText(std::to_string(i));
                ++sent;
            }
        });
    }
    // True once the flood has filled the pending lines and still waits for
    // room a while later.
    bool floodWaitsForRoom() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sent < kMaxPendingDebugLines && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
        return sent == kMaxPendingDebugLines;
    }

    std::atomic<std::size_t> sent{0};

    fakes::EventLog log;
    fakes::FakeShell shell{log};
    RecordingReceiver receiver;
    std::unique_ptr<SessionMailbox> mailbox = std::make_unique<SessionMailbox>(shell, receiver);
};

TEST_F(SessionMailboxTest, StatusFloodIsOnePostWithTheLatestOfEach) {
    protocol::SettingsReport report;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        report.serialNumber = i;
        mailbox->onSettingsReport(report);
        // Kind 1 chooses "last contact" once; the later kind 7 keeps that label.
        mailbox->onTimeStatus(i == 500 ? 1 : 7, "t" + std::to_string(i));
        mailbox->onPasswordStatus(i % 2 == 0);
    }
    EXPECT_EQ(shell.pending(), 2u) << "one status post, one password status";
    EXPECT_THAT(receiver.events, IsEmpty()) << "nothing before the user-interface thread runs";
    shell.drain();
    EXPECT_THAT(receiver.events,
                ElementsAre("status report 999 label last time t999", "password set"));

    // Once handed over, the next status posts again and carries only what came since.
    mailbox->onTimeStatus(0, "now");
    EXPECT_EQ(shell.pending(), 1u);
    mailbox->onPasswordStatus(false);
    shell.drain();
    EXPECT_THAT(receiver.events, ElementsAre("status report 999 label last time t999",
                                             "password set", "status label current time now"));
}

TEST_F(SessionMailboxTest, HandOversKeepTheOrderOfTheirFirstPost) {
    mailbox->onLoginAccepted();
    mailbox->onDebugText("a");
    mailbox->onTimeStatus(0, "12:00");
    mailbox->onConnectionLost();
    mailbox->onDebugText("b");  // joins the pending batch, ahead of "lost"
    mailbox->onLoginRefused();
    mailbox->onConnectTimeout();
    shell.drain();
    EXPECT_THAT(receiver.events, ElementsAre("accepted", "debug", "status label current time 12:00",
                                             "lost", "refused", "timeout"));
    EXPECT_THAT(receiver.debugLines, ElementsAre("a", "b"));
}

TEST_F(SessionMailboxTest, DebugFloodWaitsForRoomAndLosesNoLine) {
    constexpr std::size_t kLines = 5 * kMaxPendingDebugLines + 7;
    auto session = floodFromSession(kLines);
    // Nothing is handed over yet: the session's thread stops once the pending lines are full.
    EXPECT_TRUE(floodWaitsForRoom());
    EXPECT_EQ(shell.pending(), 1u) << "one post for all the lines waiting";
    EXPECT_TRUE(shell.drainUntil([&] { return receiver.debugLines.size() == kLines; }));
    session.get();
    shell.drain();

    EXPECT_EQ(receiver.debugBatches.front(), kMaxPendingDebugLines);
    for (std::size_t batch : receiver.debugBatches) {
        EXPECT_LE(batch, kMaxPendingDebugLines);
    }
    ASSERT_EQ(receiver.debugLines.size(), kLines);
    for (std::size_t i = 0; i < kLines; ++i) {
        ASSERT_EQ(receiver.debugLines[i], std::to_string(i));
    }
}

TEST_F(SessionMailboxTest, ReleaseLetsAWaitingSessionThreadGoAndDropsTheSession) {
    mailbox->onLoginAccepted();
    mailbox->onPasswordStatus(true);
    mailbox->onSettingsReport({});
    auto session = floodFromSession(kMaxPendingDebugLines + 10);
    EXPECT_TRUE(floodWaitsForRoom());

    mailbox->release();
    ASSERT_EQ(session.wait_for(5s), std::future_status::ready) << "the session can be joined";
    session.get();
    // Between release and the next session everything is dropped at once.
    mailbox->onLoginRefused();
    mailbox->onDebugText("late");
    shell.drain();
    EXPECT_THAT(receiver.events, IsEmpty()) << "the posts of the released session do nothing";

    // The next session is taken again, with its own password status.
    mailbox->startSession();
    mailbox->onPasswordStatus(false);
    mailbox->onDebugText("next");
    mailbox->onSettingsReport({});
    shell.drain();
    EXPECT_THAT(receiver.events, ElementsAre("password not set", "debug", "status report 0"));
    EXPECT_THAT(receiver.debugLines, ElementsAre("next"));
}

TEST_F(SessionMailboxTest, WhatRunsAfterTheMailboxIsGoneDoesNothing) {
    bool delayedRan = false;
    mailbox->postDelayed(1000ms, [&] { delayedRan = true; });
    mailbox->onLoginAccepted();
    mailbox->onDebugText("line");
    mailbox->onTimeStatus(0, "12:00");
    mailbox.reset();
    shell.drain();
    EXPECT_FALSE(delayedRan);
    EXPECT_THAT(receiver.events, IsEmpty());

    // While the mailbox lives, the delayed work runs, whatever session is current.
    mailbox = std::make_unique<SessionMailbox>(shell, receiver);
    mailbox->postDelayed(1000ms, [&] { delayedRan = true; });
    mailbox->release();
    mailbox->startSession();
    shell.drain();
    EXPECT_TRUE(delayedRan);
    EXPECT_THAT(log, ElementsAre("wait(1000)", "wait(1000)"));
}

}  // namespace
}  // namespace vkr::config
