// The simulator's side of the discovery and management protocol, fed
// arbitrary datagrams and an arbitrary firmware upload stream.
//
// The management server reads and writes its own sockets, so the fuzzer runs
// the real server and talks to it over loopback inside a private network
// namespace made at start-up: its wildcard socket, broadcasts and address
// moves stay out of the machine's own network. Each input gets a fresh
// appliance and server.
//
// Input: a flags byte, a datagram count, then that many datagrams (a length
// byte, then the bytes), then the upload stream. Flags:
//   0x01 log in first; the session token is written into every datagram
//   0x02 write the appliance's MAC into every datagram (requests that name
//        another appliance are ignored, so this reaches the handlers)
//   0x04 send the datagrams to the subnet's broadcast address
//   0x08 after the datagrams, open an upgrade and upload the rest
//   0x10 make the upload's image header consistent with its payload
//   0x20..0x80 fault modes: garbage, duplicate-answer, setter-fails
// The harness computes what the fuzzer cannot (login, ticket, checksums).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nettle/sha2.h>

#include "fuzz/PrivateNetwork.h"
#include "sdk/wire/FirmwareHeader.h"
#include "sdk/wire/Wire.h"
#include "simulator/Appliance.h"
#include "simulator/Management.h"

namespace {

namespace wire = vkr::sdk::wire;
using vkr::sim::Appliance;
using vkr::sim::ApplianceState;

constexpr std::uint32_t kClient = 0x0100007f;     // 127.0.0.1
constexpr std::uint32_t kAppliance = 0x0200007f;  // 127.0.0.2
constexpr std::uint32_t kBroadcast = 0xffffff7f;  // 127.255.255.255
constexpr wire::Mac kMac{0x02, 0x00, 0x5e, 0x10, 0x72, 0x00};
const char* const kPassword = "fuzz-pass";

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_sim_management: %s\n", what);
        std::abort();
    }
}

sockaddr_in addressOf(std::uint32_t address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

class Client {
public:
    Client() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const int big = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        const auto a = addressOf(kClient, 0);
        check(::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0, "bind client");
    }
    ~Client() { ::close(fd_); }

    void send(std::span<const std::uint8_t> bytes, std::uint32_t to) {
        const auto a = addressOf(to, wire::kPort);
        ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }

    // Asks and waits for the answer; what else arrives is checked and dropped.
    // The server serves in order, so an answer also means every earlier
    // datagram has been dealt with.
    std::optional<wire::Message> ask(wire::Message request, std::uint32_t to) {
        request.mac = kMac;
        // Datagrams queued at an address the appliance leaves are lost with
        // its socket, as on a real network: retry soon, give up after 3 s.
        for (int attempt = 0; attempt < 30; ++attempt) {
            request.id = 0xF0000000u | ++ids_;
            send(wire::encode(request), to);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) {
                    continue;
                }
                std::array<std::uint8_t, 2048> buffer;
                const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                wire::Message answer;
                if (n <= 0 || wire::decode({buffer.data(), static_cast<std::size_t>(n)}, answer) !=
                                  wire::DecodeError::None) {
                    continue;  // the garbage fault sends such on purpose
                }
                if (wire::answers(request, answer)) {
                    return answer;
                }
            }
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    std::uint32_t ids_ = 0;
};

// Writes everything, then reads until the appliance closes; false on a stall.
bool upload(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const auto a = addressOf(address, port);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    while (ok && !bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the appliance may drop a bad upload early
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::array<std::uint8_t, 256> answer;
    for (;;) {
        const auto n = ::recv(fd, answer.data(), answer.size(), 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            break;
        }
        if (n < 0) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

void sha256(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    sha256_digest(&ctx, wire::kShaSize, out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    check(vkr::fuzz::enterPrivateNetwork(), "cannot make a private network namespace");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    std::size_t count = data[1];
    std::span<const std::uint8_t> in(data + 2, size - 2);

    ApplianceState initial;
    initial.serialNumber = 7200;
    initial.hostname = "fuzz-clock";
    initial.password = kPassword;
    initial.address = kAppliance;
    initial.netmask = htonl(0xFF000000u);
    initial.macAddress = kMac;
    std::set<std::string> faults;
    if (flags & 0x20)
        faults.insert(vkr::sim::fault::Garbage);
    if (flags & 0x40)
        faults.insert(vkr::sim::fault::DuplicateAnswer);
    if (flags & 0x80)
        faults.insert(vkr::sim::fault::SetterFails);
    Appliance appliance(initial, faults);
    vkr::sim::ManagementOptions options;
    options.uploadPort = 0;
    options.uploadIdleMs = 2000;
    vkr::sim::ManagementServer server({&appliance}, options);
    std::string error;
    check(server.start(error), "server start");

    Client client;
    std::uint32_t token = 0;
    if (flags & 0x01) {
        wire::Message login;
        login.type = wire::Type::Login;
        login.text = kPassword;
        const auto answer = client.ask(login, kAppliance);
        check(answer && answer->status == wire::StatusOk, "login");
        token = answer->values[0];
    }

    for (; count > 0 && !in.empty(); --count) {
        const std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
        std::vector<std::uint8_t> datagram(in.begin() + 1, in.begin() + 1 + n);
        in = in.subspan(1 + n);
        if ((flags & 0x01) && datagram.size() >= wire::kHeaderSize) {
            std::memcpy(&datagram[12], &token, sizeof token);
        }
        if ((flags & 0x02) && datagram.size() >= wire::kHeaderSize + kMac.size()) {
            std::copy(kMac.begin(), kMac.end(), datagram.begin() + wire::kHeaderSize);
        }
        client.send(datagram, (flags & 0x04) ? kBroadcast : appliance.snapshot().address);
    }

    // Still serving: the appliance answers wherever the datagrams moved it.
    // The probe takes the datagrams' way in (the broadcast socket or the
    // appliance's own), so its answer means they have all been dealt with.
    wire::Message probe;
    probe.type = wire::Type::GetEnvironmentMode;
    check(client.ask(probe, (flags & 0x04) ? kBroadcast : appliance.snapshot().address).has_value(),
          "no answer after the datagrams");

    if ((flags & 0x09) == 0x09) {
        std::vector<std::uint8_t> image(in.begin(), in.end());
        if (image.size() < wire::kImageHeaderSize) {
            image.resize(wire::kImageHeaderSize);
        }
        if (flags & 0x10) {
            wire::FirmwareHeader h;
            h.softwareVersion = 301;
            h.payloadLength = static_cast<std::uint32_t>(image.size() - wire::kImageHeaderSize);
            sha256({image.data() + wire::kImageHeaderSize, h.payloadLength},
                   h.payloadSha256.data());
            const auto head = wire::encodeHeader(h);
            std::copy(head.begin(), head.end(), image.begin());
        }
        wire::Message open;
        open.type = wire::Type::UpgradeOpen;
        open.session = token;
        open.values[wire::field::FileSize] = static_cast<std::uint32_t>(image.size());
        const auto address = appliance.snapshot().address;
        const auto opened = client.ask(open, address);
        check(opened.has_value(), "no answer to UpgradeOpen");
        if (opened->status == wire::StatusOk) {
            wire::Message preamble;
            preamble.type = wire::Type::Upload;
            preamble.session = token;
            preamble.mac = kMac;
            preamble.values[wire::field::UploadTicket] = opened->values[wire::field::Ticket];
            preamble.values[wire::field::UploadSize] = static_cast<std::uint32_t>(image.size());
            auto stream = wire::encode(preamble);
            stream.insert(stream.end(), image.begin(), image.end());
            std::array<std::uint8_t, wire::kShaSize> digest;
            sha256(image, digest.data());
            stream.insert(stream.end(), digest.begin(), digest.end());
            check(upload(address,
                         static_cast<std::uint16_t>(opened->values[wire::field::UploadTcpPort]),
                         stream),
                  "upload stalled");
            const auto after = appliance.snapshot();
            check((flags & 0x10) == 0 || faults.count(vkr::sim::fault::UpgradeBreaks) != 0 ||
                      after.softwareVersion == 301,
                  "a consistent image was not taken");
        }
    }

    server.stop();
    const auto s = appliance.snapshot();
    check(s.hostname.size() <= wire::kNameChars, "hostname too long");
    return 0;
}
