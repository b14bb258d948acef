// The configuration protocol's receive path on arbitrary bytes: the stream
// is cut at fuzzer-chosen points, every frame that comes out is decoded both
// ways and handled as the session handles it. Whatever decodes must encode
// back to the same message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <variant>

#include "protocol/FrameDispatch.h"

namespace {

using namespace vkr::protocol;

// Ignores every event, but aborts when a time-status or debug text longer than kMaxFieldChars
// reaches it, so the fuzzer reports any field that escaped the length cap.
class NullListener : public SessionListener {
public:
    void onLoginAccepted() override {}
    void onLoginRefused() override {}
    void onConnectTimeout() override {}
    void onSettingsReport(const SettingsReport&) override {}
    void onPasswordStatus(bool) override {}
    void onTimeStatus(std::uint8_t, const std::string& text) override {
        check(text.size() <= kMaxFieldChars);
    }
    void onDebugText(const std::string& line) override { check(line.size() <= kMaxFieldChars); }

    // Used by the whole harness: std::abort is what libFuzzer records as a crash, together with
    // the input that caused it.
    static void check(bool ok) {
        if (!ok) {
            std::abort();
        }
    }
};

// Stands in for the session around dispatchFrame. It accepts every outgoing frame once its size
// lies within kHeaderSize..kMaxFrame, and it answers challenges with a real digest of a fixed
// password.
class Target : public FrameDispatchTarget {
public:
    bool sendFrame(std::span<const std::uint8_t> frame) override {
        NullListener::check(frame.size() >= kHeaderSize && frame.size() <= kMaxFrame);
        return true;
    }
    Digest challengeDigest(std::string_view challenge) override {
        NullListener::check(challenge.size() <= kChallengeChars);
        return loginDigest(password, challenge);
    }
    // Alternates its answer: the first call returns true, the second false, and so on (results 0→1
    // gives true, 1→2 gives false). This lets both login outcomes reach the dispatcher.
    bool takeLoginResult(bool) override { return (++results & 1) != 0; }
    void clearLoginPassword() override { password.clear(); }
    // Delivers notifications synchronously, so the listener's checks run inside dispatchFrame.
    void notify(const std::function<void(SessionListener&)>& call) override { call(listener); }

    std::string password = "secret";
    unsigned results = 0;
    NullListener listener;
};

// Takes byte 6 of an encoded message as the frame type and everything after kHeaderSize as the
// payload; bytes must hold at least kHeaderSize bytes.
Frame frameOf(const Bytes& bytes) {
    return Frame{bytes[6], Bytes(bytes.begin() + kHeaderSize, bytes.end())};
}

// Re-encodes what the client decoded and checks it decodes the same.
void checkRoundTrip(const ApplianceMessage& m) {
    // The final else covers DebugTextMessage. A new ApplianceMessage alternative would land there,
    // and that branch only compiles for types with a line member.
    Bytes again = std::visit(
        [](const auto& v) -> Bytes {
            using M = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<M, ChallengeMessage>) {
                return encodeChallenge(v.challenge);
            } else if constexpr (std::is_same_v<M, LoginResultMessage>) {
                return encodeLoginResult(v.accepted);
            } else if constexpr (std::is_same_v<M, SettingsReport>) {
                return encodeSettingsReport(v);
            } else if constexpr (std::is_same_v<M, PasswordStatusMessage>) {
                return encodePasswordStatus(v.passwordSet);
            } else if constexpr (std::is_same_v<M, TimeStatusMessage>) {
                return encodeTimeStatus(v.kind, v.text);
            } else {
                return encodeDebugText(v.line);
            }
        },
        m);
    auto decoded = decodeApplianceMessage(frameOf(again));
    // A matching index means the message came back as the same kind; LoginResult and
    // PasswordStatus get only this check.
    NullListener::check(decoded && decoded->index() == m.index());
    if (auto* r = std::get_if<SettingsReport>(&m)) {
        const auto& d = std::get<SettingsReport>(*decoded);
        NullListener::check(d.debug == r->debug && d.syslogServer == r->syslogServer &&
                            d.broadcastInterval == r->broadcastInterval &&
                            d.serialNumber == r->serialNumber &&
                            d.broadcastAddresses == r->broadcastAddresses);
    } else if (auto* t = std::get_if<TimeStatusMessage>(&m)) {
        const auto& d = std::get<TimeStatusMessage>(*decoded);
        NullListener::check(d.kind == t->kind && d.text == t->text);
    } else if (auto* l = std::get_if<DebugTextMessage>(&m)) {
        NullListener::check(std::get<DebugTextMessage>(*decoded).line == l->line);
    } else if (auto* c = std::get_if<ChallengeMessage>(&m)) {
        NullListener::check(std::get<ChallengeMessage>(*decoded).challenge == c->challenge);
    }
}

}  // namespace

// Each input gets a fresh assembler and target, so no state carries over between runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FrameAssembler assembler;
    Target target;
    std::size_t fed = 0;
    std::size_t out = 0;
    while (in.remaining_bytes() > 0) {
        // ConsumeBytes may return fewer than cut bytes once the input runs out, which is why fed
        // adds chunk.size() rather than cut.
        const auto cut = in.ConsumeIntegralInRange<std::size_t>(1, 300);
        const auto chunk = in.ConsumeBytes<std::uint8_t>(cut);
        assembler.feed(chunk);
        fed += chunk.size();
        // Drains every complete frame before the next chunk is fed, so a frame split across chunks
        // is reassembled, and several frames in one chunk all come out.
        while (auto frame = assembler.next()) {
            NullListener::check(frame->payload.size() <= kMaxPayload);
            // Counts the bytes each frame took on the wire; for example, a 10-byte payload adds
            // kHeaderSize + 10.
            out += kHeaderSize + frame->payload.size();
            if (auto m = decodeApplianceMessage(*frame)) {
                checkRoundTrip(*m);
            }
            (void)decodeClientMessage(*frame);
            // Runs whether or not the frame decoded above, so dispatchFrame must cope with any
            // frame the assembler yields.
            dispatchFrame(*frame, target);
        }
        // Every byte fed is either handed out, skipped, dropped or still held.
        NullListener::check(out + assembler.pending() <= fed);
    }
    return 0;
}
