/*
 * Turns one received frame into actions on a FrameDispatchTarget. The frame is decoded into an
 * appliance message, and std::visit picks a branch by the message's type. A challenge is answered
 * with a login response built from the target's digest. A login result goes first to the target,
 * which may reject it. Settings and status messages reach the listener through notify.
 */
#include "protocol/FrameDispatch.h"

#include <string.h>

#include <type_traits>
#include <variant>

namespace vkr::protocol {

void wipe(void* data, std::size_t size) {
    explicit_bzero(data, size);
}

void dispatchFrame(const Frame& frame, FrameDispatchTarget& target) {
    auto message = decodeApplianceMessage(frame);
    if (!message) {
        return;
    }
    std::visit(
        [&target](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChallengeMessage>) {
                Digest digest = target.challengeDigest(m.challenge);
                Bytes reply = encodeLoginResponse(digest);
                // The digest is wiped once its scrambled copy sits in reply, before the send.
                wipe(digest.data(), digest.size());
                target.sendFrame(reply);
            } else if constexpr (std::is_same_v<M, LoginResultMessage>) {
                // A rejected result ends handling: no listener call and no frame sent.
                if (!target.takeLoginResult(m.accepted)) {
                    return;
                }
                if (m.accepted) {
                    target.notify([](SessionListener& l) { l.onLoginAccepted(); });
                    // Once the login is accepted, the settings are requested right away.
                    target.sendFrame(encodeSettingsRequest());
                } else {
                    // The password copy is cleared before the listener hears of the refusal.
                    target.clearLoginPassword();
                    target.notify([](SessionListener& l) { l.onLoginRefused(); });
                }
            } else if constexpr (std::is_same_v<M, SettingsReport>) {
                target.notify([&m](SessionListener& l) { l.onSettingsReport(m); });
            } else if constexpr (std::is_same_v<M, PasswordStatusMessage>) {
                target.notify([&m](SessionListener& l) { l.onPasswordStatus(m.passwordSet); });
            } else if constexpr (std::is_same_v<M, TimeStatusMessage>) {
                target.notify([&m](SessionListener& l) { l.onTimeStatus(m.kind, m.text); });
            } else if constexpr (std::is_same_v<M, DebugTextMessage>) {
                target.notify([&m](SessionListener& l) { l.onDebugText(m.line); });
            }
        },
        *message);
}

}  // namespace vkr::protocol
