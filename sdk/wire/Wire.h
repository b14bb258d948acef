// The discovery and management protocol's datagrams (UDP port 40946) and the
// firmware upload's framing (TCP port 40947), shared by libvuza_sdk and the
// simulator. Layouts are in docs/discovery-protocol.md. Nothing here touches
// a socket; decoding never reads outside the bytes it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vkr::sdk::wire {

inline constexpr std::uint16_t kPort = 40946;
inline constexpr std::uint16_t kUploadPort = 40947;
inline constexpr std::array<std::uint8_t, 4> kMagic{'V', 'Z', 'D', 'P'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 16;
// No datagram of this protocol is larger; receivers use a buffer of this size.
inline constexpr std::size_t kMaxDatagram = 512;
inline constexpr std::size_t kNameChars = 40;
inline constexpr std::size_t kPasswordChars = 15;
inline constexpr std::size_t kKernelInfoSize = 16;
inline constexpr std::uint8_t kAnswerBit = 0x80;

enum class Type : std::uint8_t {
    Search = 0x01,
    GetIfConfig = 0x02,
    GetIPConfig = 0x03,
    GetName = 0x04,
    GetEnvironmentMode = 0x05,
    GetKernelInfo = 0x06,
    Login = 0x10,
    Logout = 0x11,
    SetIPConfig = 0x20,
    SetIP = 0x21,
    SetNetmask = 0x22,
    SetGateway = 0x23,
    SetName = 0x24,
    UpgradeOpen = 0x30,
    Upload = 0x31,
};

// Status codes carried in answers; the same values as the C API's.
enum Status : std::int32_t {
    StatusOk = 1,
    StatusFail = -1,
    StatusBadParam = -5,
    StatusNotLoggedIn = -12,
};

// Bits of a search answer's flags value.
inline constexpr std::uint32_t kFlagDhcp = 0x1;
inline constexpr std::uint32_t kFlagDebug = 0x2;

using Mac = std::array<std::uint8_t, 6>;

// Every message of the protocol in one shape; which fields a type carries is
// given by its layout (layoutOf). Addresses stay in network order.
struct Message {
    Type type = Type::Search;
    bool answer = false;
    std::uint32_t id = 0;       // random per request; the answer echoes it
    std::uint32_t session = 0;  // login token on requests that need one
    Mac mac{};                  // requests: the target (all zero: whoever receives it)
    std::int32_t status = 0;    // answers only
    std::array<std::uint32_t, 6> values{};
    std::string text;  // name or password
    std::array<std::uint8_t, kKernelInfoSize> blob{};
};

struct Layout {
    std::uint8_t values;    // 32-bit fields after the prefix
    std::uint8_t textSize;  // bytes of the fixed text field, 0 if none
    std::uint8_t blobSize;  // bytes of the opaque field, 0 if none
};

// Fields of one message type, direction included; nullopt for an unknown type.
std::optional<Layout> layoutOf(std::uint8_t type, bool answer);
// Total size of a message of that type and direction (header included).
std::size_t messageSize(Type type, bool answer);

enum class DecodeError {
    None,
    TooShort,
    BadMagic,
    BadVersion,
    LengthMismatch,
    UnknownType,
    BadText,
};

const char* toString(DecodeError e);

// Encodes a message; text longer than its field is cut to the field.
std::vector<std::uint8_t> encode(const Message& m);
// Decodes one datagram; a datagram is taken whole or not at all.
DecodeError decode(std::span<const std::uint8_t> bytes, Message& out);

// True when answer is the answer to request: type, id and (if the request
// named one) the appliance's MAC all match.
bool answers(const Message& request, const Message& answer);

// Value indexes of the messages that carry values.
namespace field {
// Search answer
inline constexpr int SoftwareVersion = 0, ProductCode = 1, Flags = 2, Address = 3, Netmask = 4,
                     Gateway = 5;
// GetIfConfig answer: link state, interface index, address, netmask, gateway
inline constexpr int Link = 0, IfIndex = 1, IfAddress = 2, IfNetmask = 3, IfGateway = 4;
// GetIfConfig, GetIPConfig, SetIPConfig, SetIP, SetNetmask, SetGateway requests
inline constexpr int Interface = 0, Value = 1;
// UpgradeOpen request: image file size, its softwareVersion; answer: ticket, TCP port
inline constexpr int FileSize = 0, ImageVersion = 1, Ticket = 0, UploadTcpPort = 1;
// Upload preamble: ticket, file size; Upload answer: softwareVersion now running
inline constexpr int UploadTicket = 0, UploadSize = 1, RunningVersion = 0;
}  // namespace field

inline constexpr std::size_t kShaSize = 32;
// Interface selectors of the setters and getters: the appliance's one interface
// or all of them (the same thing on a VKR-7200).
inline constexpr std::uint32_t kInterfaceOne = 1;
inline constexpr std::uint32_t kInterfaceAll = 255;

bool isZero(const Mac& mac);

}  // namespace vkr::sdk::wire
