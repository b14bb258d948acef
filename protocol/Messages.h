// The messages of the configuration protocol, both directions, as bytes.
// The client and the simulator build and read frames with the same code, so
// each message's layout is written down exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/Frame.h"

namespace vkr::protocol {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kPasswordSize = 16;  // 15 characters and a terminator
inline constexpr std::size_t kChallengeChars = 15;
inline constexpr std::size_t kBroadcastAddressCount = 10;

// Sub-commands.
enum LoginCommand : std::uint8_t { ChallengeCommand = 0x00, LoginResponseCommand = 0x01 };
enum SettingsCommand : std::uint8_t {
    SettingsRequestCommand = 0x00,
    PasswordStatusCommand = 0x05,
    CommitCommand = 0x08,
    SetSyslogServerCommand = 0x81,
    SetBroadcastIntervalCommand = 0x82,
    SetBroadcastAddressesCommand = 0x83,
    SetDebugCommand = 0x84,
    SetPasswordCommand = 0x85,
};
enum StatusCommand : std::uint8_t { TimeStatusCommand = 0x00, DebugTextCommand = 0x01 };

using Digest = std::array<std::uint8_t, 16>;

// MD5 over the password's characters directly followed by the challenge's.
Digest loginDigest(std::string_view password, std::string_view challenge);

// --- client to appliance ---------------------------------------------------
Bytes encodeChallengeRequest();
// The digest travels as a text: the bytes before its first zero byte.
Bytes encodeLoginResponse(const Digest& digest);
Bytes encodeSettingsRequest();
Bytes encodeSetSyslogServer(std::uint32_t address);
Bytes encodeSetBroadcastInterval(std::uint32_t seconds);  // low 16 bits go out
// The non-zero entries of addresses, in order, at most count of them.
Bytes encodeSetBroadcastAddresses(
    unsigned count, const std::array<std::uint32_t, kBroadcastAddressCount>& addresses);
Bytes encodeSetDebug(int flag);  // 1 when flag == 1, else 0
Bytes encodeSetPassword(std::string_view text);
Bytes encodeCommit();

// --- appliance to client ---------------------------------------------------
struct SettingsReport {
    std::uint8_t debug = 0;  // on exactly when 1
    std::uint32_t syslogServer = 0;
    std::uint16_t broadcastInterval = 0;
    std::uint32_t serialNumber = 0;
    std::array<std::uint32_t, kBroadcastAddressCount> broadcastAddresses{};
};

enum class TimeKind : std::uint8_t { Current = 0, LastContact = 1 };

Bytes encodeChallenge(std::string_view challenge);
Bytes encodeLoginResult(bool accepted);
Bytes encodeSettingsReport(const SettingsReport& report);
Bytes encodePasswordStatus(bool passwordSet);
Bytes encodeTimeStatus(std::uint8_t kind, std::string_view text);
Bytes encodeDebugText(std::string_view line);

// --- decoding a received frame ----------------------------------------------
struct ChallengeMessage {
    std::string challenge;  // at most 15 characters
};
struct LoginResponseMessage {
    std::string digestText;  // the digest bytes before the first zero
};
struct LoginResultMessage {
    bool accepted = false;
};
struct PasswordStatusMessage {
    bool passwordSet = false;
};
struct TimeStatusMessage {
    std::uint8_t kind = 0;
    std::string text;  // at most 127 characters
};
struct DebugTextMessage {
    std::string line;  // at most 127 characters, no line end
};
struct SettingsRequestMessage {};
struct SetSyslogServerMessage {
    std::uint32_t address = 0;
};
struct SetBroadcastIntervalMessage {
    std::uint16_t seconds = 0;
};
struct SetBroadcastAddressesMessage {
    std::vector<std::uint32_t> addresses;  // at most 10
};
struct SetDebugMessage {
    bool on = false;
};
struct SetPasswordMessage {
    std::string password;
};
struct CommitMessage {};
struct ChallengeRequestMessage {};

// What the client receives.
using ApplianceMessage = std::variant<ChallengeMessage, LoginResultMessage, SettingsReport,
                                      PasswordStatusMessage, TimeStatusMessage, DebugTextMessage>;
// What the appliance receives.
using ClientMessage =
    std::variant<ChallengeRequestMessage, LoginResponseMessage, SettingsRequestMessage,
                 SetSyslogServerMessage, SetBroadcastIntervalMessage, SetBroadcastAddressesMessage,
                 SetDebugMessage, SetPasswordMessage, CommitMessage>;

// Nothing for frames of another group, unknown sub-commands and payloads too
// short for their message.
std::optional<ApplianceMessage> decodeApplianceMessage(const Frame& frame);
std::optional<ClientMessage> decodeClientMessage(const Frame& frame);

}  // namespace vkr::protocol
