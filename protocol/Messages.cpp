/*
 * Builds and parses every message of the configuration protocol on top of the framing layer. Each
 * encoder opens a FrameBuilder for the message's group, writes the sub-command byte and the fields
 * through the payload writer, then copies the closed frame into a Bytes vector.
 * decodeApplianceMessage reads what the client receives and decodeClientMessage what the appliance
 * receives. Each switches on the group, then on the sub-command, and yields nothing when the
 * payload runs short. loginDigest computes the MD5 that the login exchange relies on, using
 * nettle.
 */
#include "protocol/Messages.h"

#include <nettle/md5.h>

#include <string.h>

#include <algorithm>

namespace vkr::protocol {

namespace {

// close() returns a span into the builder's own area, which dies with frame, so the bytes are
// copied out before returning.
Bytes closeToBytes(FrameBuilder& frame) {
    const auto bytes = frame.close();
    return Bytes(bytes.begin(), bytes.end());
}

Bytes simple(std::uint8_t group, std::uint8_t command) {
    FrameBuilder frame(group);
    frame.payload().put8(command);
    return closeToBytes(frame);
}

// Cuts at the first zero byte; without one the whole view is kept.
std::string_view untilZero(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

Digest loginDigest(std::string_view password, std::string_view challenge) {
    // Both inputs stop at their first zero byte, so anything after a terminator never enters the
    // digest.
    password = untilZero(password);
    challenge = untilZero(challenge);
    md5_ctx ctx;
    md5_init(&ctx);
    // Two updates hash the same as one update over the concatenation: password "ab" and challenge
    // "cd" give the MD5 of "abcd".
    md5_update(&ctx, password.size(), reinterpret_cast<const std::uint8_t*>(password.data()));
    md5_update(&ctx, challenge.size(), reinterpret_cast<const std::uint8_t*>(challenge.data()));
    Digest digest{};
    md5_digest(&ctx, digest.size(), digest.data());
    // The context's block buffer still holds password bytes.
    explicit_bzero(&ctx, sizeof ctx);
    return digest;
}

Bytes encodeChallengeRequest() {
    return simple(LoginGroup, ChallengeCommand);
}

Bytes encodeLoginResponse(const Digest& digest) {
    FrameBuilder frame(LoginGroup);
    frame.payload().put8(LoginResponseCommand);
    // The digest is passed as text, so writeScrambledString stops at its first zero byte. A digest
    // whose byte 3 is zero sends only 3 characters.
    const std::string_view text(reinterpret_cast<const char*>(digest.data()), digest.size());
    writeScrambledString(frame.payload(), text);
    return closeToBytes(frame);
}

Bytes encodeSettingsRequest() {
    return simple(SettingsGroup, SettingsRequestCommand);
}

Bytes encodeSetSyslogServer(std::uint32_t address) {
    FrameBuilder frame(SettingsGroup);
    frame.payload().put8(SetSyslogServerCommand);
    frame.payload().putAddress(address);
    return closeToBytes(frame);
}

Bytes encodeSetBroadcastInterval(std::uint32_t seconds) {
    FrameBuilder frame(SettingsGroup);
    frame.payload().put8(SetBroadcastIntervalCommand);
    // Only the low 16 bits go out: 70000 becomes 4464.
    frame.payload().put16le(static_cast<std::uint16_t>(seconds & 0xFFFFu));
    return closeToBytes(frame);
}

Bytes encodeSetBroadcastAddresses(
    unsigned count, const std::array<std::uint32_t, kBroadcastAddressCount>& addresses) {
    std::vector<std::uint32_t> chosen;
    for (std::uint32_t a : addresses) {
        // Zero entries are skipped and do not count toward count. A count of 0 gives an empty
        // list; a count of 10 or more takes every non-zero entry.
        if (a != 0 && chosen.size() < count) {
            chosen.push_back(a);
        }
    }
    FrameBuilder frame(SettingsGroup);
    frame.payload().put8(SetBroadcastAddressesCommand);
    // The number actually chosen is sent, not count, so the announced length always matches the
    // addresses that follow.
    frame.payload().put8(static_cast<std::uint8_t>(chosen.size()));
    for (std::uint32_t a : chosen) {
        frame.payload().putAddress(a);
    }
    return closeToBytes(frame);
}

Bytes encodeSetDebug(int flag) {
    FrameBuilder frame(SettingsGroup);
    frame.payload().put8(SetDebugCommand);
    // Any flag other than 1, such as 2 or -1, is sent as 0.
    frame.payload().put8(flag == 1 ? 1 : 0);
    return closeToBytes(frame);
}

Bytes encodeSetPassword(std::string_view text) {
    FrameBuilder frame(SettingsGroup);
    frame.payload().put8(SetPasswordCommand);
    writeScrambledString(frame.payload(), text);
    return closeToBytes(frame);
}

Bytes encodeCommit() {
    return simple(SettingsGroup, CommitCommand);
}

Bytes encodeChallenge(std::string_view challenge) {
    FrameBuilder frame(LoginGroup);
    frame.payload().put8(ChallengeCommand);
    writeScrambledString(frame.payload(), challenge);
    return closeToBytes(frame);
}

Bytes encodeLoginResult(bool accepted) {
    FrameBuilder frame(LoginAnswerGroup);
    frame.payload().put8(accepted ? 1 : 0);
    return closeToBytes(frame);
}

Bytes encodeSettingsReport(const SettingsReport& report) {
    FrameBuilder frame(SettingsAnswerGroup);
    auto& p = frame.payload();
    p.put8(SettingsRequestCommand);
    // A zero byte that both decoders skip.
    p.put8(0);
    p.put8(report.debug);
    p.putAddress(report.syslogServer);
    p.put16le(report.broadcastInterval);
    p.put32le(report.serialNumber);
    // All 10 addresses go out, zeros included, so the report payload is 1 + 1 + 1 + 4 + 2 + 4 + 40
    // = 53 bytes.
    for (std::uint32_t a : report.broadcastAddresses) {
        p.putAddress(a);
    }
    return closeToBytes(frame);
}

Bytes encodePasswordStatus(bool passwordSet) {
    FrameBuilder frame(SettingsAnswerGroup);
    frame.payload().put8(PasswordStatusCommand);
    frame.payload().put8(0);
    frame.payload().put8(passwordSet ? 1 : 0);
    return closeToBytes(frame);
}

Bytes encodeTimeStatus(std::uint8_t kind, std::string_view text) {
    FrameBuilder frame(StatusGroup);
    frame.payload().put8(TimeStatusCommand);
    frame.payload().put8(kind);
    writeScrambledString(frame.payload(), text);
    return closeToBytes(frame);
}

Bytes encodeDebugText(std::string_view line) {
    FrameBuilder frame(StatusGroup);
    frame.payload().put8(DebugTextCommand);
    writeScrambledString(frame.payload(), line);
    return closeToBytes(frame);
}

std::optional<ApplianceMessage> decodeApplianceMessage(const Frame& frame) {
    PayloadReader r(frame.payload);
    switch (frame.group) {
        case LoginGroup: {
            if (!r.get8()) {
                return std::nullopt;
            }
            // The challenge is cut to 15 characters.
            auto text = readScrambledString(r, kChallengeChars);
            if (!text) {
                return std::nullopt;
            }
            return ChallengeMessage{std::move(*text)};
        }
        case LoginAnswerGroup: {
            auto result = r.get8();
            if (!result) {
                return std::nullopt;
            }
            // Only 1 means accepted; any other byte is a refusal.
            return LoginResultMessage{*result == 1};
        }
        case SettingsAnswerGroup: {
            auto command = r.get8();
            if (!command) {
                return std::nullopt;
            }
            if (*command == SettingsRequestCommand) {
                SettingsReport report;
                // The skip's result is not checked here. A short payload leaves the reader bad,
                // and the single ok() test below catches it.
                r.skip(1);
                auto debug = r.get8();
                auto syslog = r.getAddress();
                auto interval = r.get16le();
                auto serial = r.get32le();
                for (auto& a : report.broadcastAddresses) {
                    // value_or(0) keeps the loop going after a failed read. Those zeros are never
                    // returned, because ok() is then false.
                    a = r.getAddress().value_or(0);
                }
                // When ok() still holds, every read above succeeded, so each optional dereferenced
                // below has a value.
                if (!r.ok()) {
                    return std::nullopt;
                }
                report.debug = *debug;
                report.syslogServer = *syslog;
                report.broadcastInterval = *interval;
                report.serialNumber = *serial;
                return report;
            }
            if (*command == PasswordStatusCommand) {
                // If the skip fails, the reader is bad and get8 fails as well, so the check on set
                // covers both.
                r.skip(1);
                auto set = r.get8();
                if (!set) {
                    return std::nullopt;
                }
                return PasswordStatusMessage{*set == 1};
            }
            return std::nullopt;
        }
        case StatusGroup: {
            auto command = r.get8();
            if (!command) {
                return std::nullopt;
            }
            if (*command == TimeStatusCommand) {
                auto kind = r.get8();
                if (!kind) {
                    return std::nullopt;
                }
                // Uses the default cap of 127 characters.
                auto text = readScrambledString(r);
                if (!text) {
                    return std::nullopt;
                }
                return TimeStatusMessage{*kind, std::move(*text)};
            }
            if (*command == DebugTextCommand) {
                auto text = readScrambledString(r);
                if (!text) {
                    return std::nullopt;
                }
                return DebugTextMessage{std::move(*text)};
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::optional<ClientMessage> decodeClientMessage(const Frame& frame) {
    PayloadReader r(frame.payload);
    // The command is read before the group is looked at, so an empty payload gives nothing for
    // every group.
    auto command = r.get8();
    if (!command) {
        return std::nullopt;
    }
    if (frame.group == LoginGroup) {
        if (*command == ChallengeCommand) {
            return ChallengeRequestMessage{};
        }
        if (*command == LoginResponseCommand) {
            // At most 16 characters, the size of the digest.
            auto text = readScrambledString(r, 16);
            if (!text) {
                return std::nullopt;
            }
            return LoginResponseMessage{std::move(*text)};
        }
        return std::nullopt;
    }
    if (frame.group != SettingsGroup) {
        return std::nullopt;
    }
    switch (*command) {
        case SettingsRequestCommand:
            return SettingsRequestMessage{};
        case CommitCommand:
            return CommitMessage{};
        case SetSyslogServerCommand: {
            auto a = r.getAddress();
            if (!a) {
                return std::nullopt;
            }
            return SetSyslogServerMessage{*a};
        }
        case SetBroadcastIntervalCommand: {
            auto v = r.get16le();
            if (!v) {
                return std::nullopt;
            }
            return SetBroadcastIntervalMessage{*v};
        }
        case SetBroadcastAddressesCommand: {
            auto n = r.get8();
            // Counts above 10 are refused before any address is read, so the list never holds more
            // than 10.
            if (!n || *n > kBroadcastAddressCount) {
                return std::nullopt;
            }
            SetBroadcastAddressesMessage m;
            // Every announced address must be present; one missing fails the whole message.
            for (unsigned i = 0; i < *n; ++i) {
                auto a = r.getAddress();
                if (!a) {
                    return std::nullopt;
                }
                m.addresses.push_back(*a);
            }
            return m;
        }
        case SetDebugCommand: {
            auto v = r.get8();
            if (!v) {
                return std::nullopt;
            }
            // Only 1 turns debug on.
            return SetDebugMessage{*v == 1};
        }
        case SetPasswordCommand: {
            auto text = readScrambledString(r);
            if (!text) {
                return std::nullopt;
            }
            return SetPasswordMessage{std::move(*text)};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace vkr::protocol
