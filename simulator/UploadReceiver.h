// The firmware upload (TCP 40947): an UpgradeOpen answer names the port and a
// ticket; the client connects, sends the Upload preamble, the image and the
// image's SHA-256, and gets one Upload answer with the verdict. The receiver
// follows the stream without sockets; UploadConnection reads it off one
// accepted connection for the poll loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nettle/sha2.h>

#include "base/UniqueFd.h"
#include "sdk/wire/Wire.h"
#include "simulator/FirmwareImage.h"
#include "simulator/ManagementHandler.h"

namespace vkr::sim {

class UploadReceiver {
public:
    explicit UploadReceiver(ManagementHandler& handler);

    enum class Step {
        More,    // wants more bytes
        Answer,  // done: send answer(), then close
        Drop,    // close without a word: not an upload for us, or the upload-breaks fault
    };
    // Takes the next bytes of the stream.
    Step feed(std::span<const std::uint8_t> data);
    const std::vector<std::uint8_t>& answer() const { return answer_; }

private:
    std::optional<Step> takePreamble(std::span<const std::uint8_t>& data);
    // Whether the preamble is an Upload for the ticket this appliance gave.
    bool decodePreamble();
    // False when the connection breaks off (the upload-breaks fault).
    bool takeImage(std::span<const std::uint8_t>& data);
    void takeDigest(std::span<const std::uint8_t> data);
    Step verdict();
    Step finish(std::int32_t status, std::uint32_t version);

    ManagementHandler* handler_;
    std::array<std::uint8_t, wire::kHeaderSize + 8 + 8> preambleBytes_{};
    std::size_t preambleHave_ = 0;
    wire::Message preamble_;
    std::uint32_t received_ = 0;  // image bytes so far
    std::array<std::uint8_t, wire::kShaSize> digest_{};
    std::size_t digestHave_ = 0;
    sha256_ctx sha_{};
    std::optional<ImageVerifier> verifier_;
    std::vector<std::uint8_t> answer_;
};

// A listening socket for uploads at address:port (0: any free port), or an
// invalid descriptor.
base::UniqueFd listenForUploads(std::uint32_t address, std::uint16_t port);

// One accepted upload connection, non-blocking.
class UploadConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Accepts a waiting connection from listener; nothing when none waits.
    static std::optional<UploadConnection> accept(int listener, ManagementHandler& handler);

    int fd() const { return fd_.get(); }
    bool open() const { return fd_.valid(); }
    // Reads what arrived; false once the upload is answered or dropped (the
    // connection is closed then).
    bool service();
    // Closes the connection when it has been silent longer than idle.
    void closeIfIdle(Clock::time_point now, Clock::duration idle);

private:
    UploadConnection(base::UniqueFd fd, ManagementHandler& handler);
    void answerAndClose();

    base::UniqueFd fd_;
    UploadReceiver receiver_;
    Clock::time_point lastActivity_;
};

}  // namespace vkr::sim
