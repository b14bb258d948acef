/*
 * Uploads a firmware image to an appliance and returns a C API status. It checks the image header
 * and the file size locally, then asks the appliance over a management request (transact) to open
 * an upload. The appliance answers with a ticket and a TCP port. The function connects to that
 * port, sends an encoded Upload preamble carrying the ticket and size, streams the file followed
 * by its SHA-256, and reads one fixed-size Upload answer whose status becomes the result. One
 * deadline, counted from the call's start by device.upgradeTimeoutMs, bounds every step, including
 * the open request's retries.
 */
#include "sdk/src/Upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nettle/sha2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/Io.h"
#include "base/UniqueFd.h"
#include "sdk/wire/FirmwareHeader.h"

namespace vkr::sdk {

namespace {

using Clock = std::chrono::steady_clock;

using base::UniqueFd;

// Maps an I/O helper result to a C API status; Failed and any value outside the enum both end as
// DSC_E_SOCKET.
std::int32_t statusOf(base::IoResult r) {
    switch (r) {
        case base::IoResult::Done:
            return DSC_OK;
        case base::IoResult::TimedOut:
            return DSC_E_TIMEOUT;
        case base::IoResult::Failed:
            break;
    }
    return DSC_E_SOCKET;  // the appliance broke the connection off
}

std::int32_t sendAll(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    return statusOf(base::sendAll(fd, bytes, deadline));
}

// Reads exactly size bytes from a non-blocking socket, waiting with waitFor whenever nothing is
// ready; a zero return (peer closed) or any other error gives DSC_E_SOCKET.
std::int32_t receiveAll(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const auto n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (const auto r = base::waitFor(fd, POLLIN, deadline); r != base::IoResult::Done) {
                return statusOf(r);
            }
            continue;
        }
        return DSC_E_SOCKET;  // closed before the verdict
    }
    return DSC_OK;
}

// Non-blocking connect: it either succeeds at once or reports EINPROGRESS, after which writability
// only says the attempt ended and SO_ERROR tells whether it worked. The address goes into sin_addr
// as given, so it must already be in network order.
std::int32_t connectTo(int fd, std::uint32_t address, std::uint16_t port,
                       Clock::time_point deadline) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return DSC_OK;
    }
    if (errno != EINPROGRESS) {
        return DSC_E_SOCKET;
    }
    if (const auto r = base::waitFor(fd, POLLOUT, deadline); r != base::IoResult::Done) {
        return statusOf(r);
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        return DSC_E_SOCKET;
    }
    return DSC_OK;
}

}  // namespace

std::int32_t upgrade(const DeviceView& device, const char* path) {
    const auto start = Clock::now();
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // A failed open, a failed fstat and a path that is not a regular file all count as a bad
    // parameter.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return DSC_E_BAD_PARAM;
    }
    std::array<std::uint8_t, wire::kImageHeaderSize> head{};
    if (::pread(file.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
        return DSC_E_BAD_PARAM;
    }
    wire::FirmwareHeader header;
    // The file must be exactly header plus payload: payloadLength 1,000,000 needs a file of
    // 1,000,064 bytes. decodeHeader caps the payload at 64 MiB, so the uint32 cast of the size
    // below cannot truncate.
    if (wire::decodeHeader(head, header) != wire::ImageError::None ||
        static_cast<std::uint64_t>(st.st_size) !=
            wire::kImageHeaderSize + std::uint64_t{header.payloadLength}) {
        return DSC_E_BAD_PARAM;
    }
    // File checks come first, so a bad image is reported even without a session.
    if (device.session == 0) {
        return DSC_E_NOT_LOGGED_IN;
    }
    // The deadline counts from the call's start, so the file checks already used part of it.
    const auto deadline = start + std::chrono::milliseconds(device.upgradeTimeoutMs);
    const auto fileSize = static_cast<std::uint32_t>(st.st_size);
    auto& lib = Library::instance();

    wire::Message open;
    open.type = wire::Type::UpgradeOpen;
    open.id = lib.newId();
    open.mac = device.mac;
    open.session = device.session;
    open.values[wire::field::FileSize] = fileSize;
    open.values[wire::field::ImageVersion] = header.softwareVersion;
    wire::Message opened;
    // Opening the upload is part of the whole, so its tries fit into the time-out.
    RetryOptions retry = device.retry;
    // Example: perTryMs 2000 with 3 tries is 6000 ms, which exceeds a 5000 ms timeout, so each try
    // gets 5000/3 = 1666 ms. The max with 1 keeps a try from getting 0 ms when the timeout is
    // shorter than the try count.
    if (retry.perTryMs * retry.tries > device.upgradeTimeoutMs) {
        retry.perTryMs = std::max<std::uint32_t>(1, device.upgradeTimeoutMs / retry.tries);
    }
    auto status = transact(device.address, lib.port(), open, retry, opened);
    if (status != DSC_OK) {
        return status;
    }
    if (opened.status != wire::StatusOk) {
        // A not-logged-in answer resets the library's session for this device to 0 before
        // returning.
        if (opened.status == wire::StatusNotLoggedIn) {
            lib.setSession(device, 0);
        }
        return statusFromWire(opened.status);
    }
    // The open exchange may have used up the whole deadline; there is no point connecting then.
    if (Clock::now() >= deadline) {
        return DSC_E_TIMEOUT;
    }

    UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (tcp.get() < 0) {
        return DSC_E_SOCKET;
    }
    // The appliance chooses the TCP port; only the low 16 bits of the value are used.
    const auto port = static_cast<std::uint16_t>(opened.values[wire::field::UploadTcpPort]);
    if ((status = connectTo(tcp.get(), device.address, port, deadline)) != DSC_OK) {
        return status;
    }
    wire::Message preamble;
    preamble.type = wire::Type::Upload;
    preamble.id = lib.newId();
    preamble.mac = device.mac;
    preamble.session = device.session;
    // The ticket from the open answer ties this TCP stream to the upload just opened.
    preamble.values[wire::field::UploadTicket] = opened.values[wire::field::Ticket];
    preamble.values[wire::field::UploadSize] = fileSize;
    const auto pre = wire::encode(preamble);
    if ((status = sendAll(tcp.get(), pre, deadline)) != DSC_OK) {
        return status;
    }

    // The file goes out in pieces, hashed on the way; its SHA-256 follows it.
    sha256_ctx sha;
    sha256_init(&sha);
    std::vector<std::uint8_t> chunk(64 * 1024);
    off_t offset = 0;
    // Reads go by explicit offset with pread, so the earlier header read does not move a file
    // position.
    while (offset < st.st_size) {
        const auto n = ::pread(file.get(), chunk.data(), chunk.size(), offset);
        if (n <= 0) {
            return DSC_E_FAIL;  // the file shrank or cannot be read any more
        }
        sha256_update(&sha, static_cast<std::size_t>(n), chunk.data());
        if ((status = sendAll(tcp.get(), {chunk.data(), static_cast<std::size_t>(n)}, deadline)) !=
            DSC_OK) {
            return status;
        }
        offset += n;
    }
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&sha, digest.size(), digest.data());
    if ((status = sendAll(tcp.get(), digest, deadline)) != DSC_OK) {
        return status;
    }

    // The verdict has the fixed size of an Upload answer: 16 header + 12 answer prefix + 4 for one
    // value = 32 bytes.
    std::vector<std::uint8_t> verdict(wire::messageSize(wire::Type::Upload, true));
    if ((status = receiveAll(tcp.get(), verdict.data(), verdict.size(), deadline)) != DSC_OK) {
        return status;
    }
    wire::Message answer;
    // The decoded verdict must match the preamble's type and id, and its MAC unless the preamble's
    // MAC is all zero.
    if (wire::decode(verdict, answer) != wire::DecodeError::None ||
        !wire::answers(preamble, answer)) {
        return DSC_E_SOCKET;  // not our protocol's answer
    }
    return statusFromWire(answer.status);
}

}  // namespace vkr::sdk
