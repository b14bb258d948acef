// Framing of the appliance configuration protocol (TCP port 40945).
//
// Every message is an 8-byte header followed by at most 255 payload bytes.
// Text travels as a scrambled, length-prefixed field. Nothing here allocates
// per byte or reads outside the bytes it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkr::protocol {

inline constexpr std::uint16_t kPort = 40945;
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;
// The area a frame is built in: header plus 504 bytes of payload space.
inline constexpr std::size_t kBufferSize = 512;
inline constexpr std::uint8_t kMarker = 0xFF;
inline constexpr std::array<std::uint8_t, 4> kMagic{'Q', 'O', 'R', 0x00};
inline constexpr std::uint8_t kVersion = 1;
// A scrambled text field carries at most this many characters.
inline constexpr std::size_t kMaxFieldChars = 127;

enum Group : std::uint8_t {
    LoginGroup = 0x00,
    SettingsGroup = 0x01,
    StatusGroup = 0x02,
    LoginAnswerGroup = 0x80,
    SettingsAnswerGroup = 0x81,
};

// The 8-byte header as it stands on the wire, in this order.
struct FrameHeader {
    std::uint8_t marker = kMarker;
    std::array<std::uint8_t, 4> magic = kMagic;
    std::uint8_t version = kVersion;
    std::uint8_t group = 0;
    std::uint8_t length = 0;  // payload bytes, modulo 256

    // Marker and magic in place: the bytes may start a frame.
    bool linesUp() const { return marker == kMarker && magic == kMagic; }
};
static_assert(sizeof(FrameHeader) == kHeaderSize);

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;
FrameHeader decodeHeader(const HeaderBytes& bytes);
HeaderBytes encodeHeader(const FrameHeader& header);

// Key byte for the character that has k characters left including itself:
// the low 8 bits of ((k - 96) as unsigned 32-bit) mod 255.
std::uint8_t scrambleKey(std::uint32_t k);

// Appends payload bytes to a frame under construction. Once a write does not
// fit, the writer is full and stays full (position at the limit).
class PayloadWriter {
public:
    PayloadWriter(std::uint8_t* start, std::uint8_t* limit)
        : start_(start), pos_(start), limit_(limit) {}

    void put8(std::uint8_t v);
    void put16le(std::uint16_t v);
    void put32le(std::uint32_t v);
    // A 32-bit address exactly as stored in memory (network order stays network order).
    void putAddress(std::uint32_t networkOrder);
    void putBytes(std::span<const std::uint8_t> bytes);

    std::size_t size() const { return static_cast<std::size_t>(pos_ - start_); }
    bool full() const { return pos_ == limit_; }
    std::uint8_t* position() const { return pos_; }
    std::uint8_t* limit() const { return limit_; }
    void setPosition(std::uint8_t* p) { pos_ = p; }

private:
    bool room(std::size_t n);

    std::uint8_t* start_;
    std::uint8_t* pos_;
    std::uint8_t* limit_;
};

// Appends a scrambled text field: the text up to its first zero byte.
// A text of more than kMaxFieldChars characters is not written and the position does not
// move; a field that does not fit before the limit marks the writer full.
void writeScrambledString(PayloadWriter& writer, std::string_view text);

// Reads fields from a received payload. Reads never go past the bytes that
// arrived; a read that would is refused and the reader turns bad.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const std::uint8_t> payload) : data_(payload) {}

    std::optional<std::uint8_t> get8();
    std::optional<std::uint16_t> get16le();
    std::optional<std::uint32_t> get32le();
    std::optional<std::uint32_t> getAddress();
    bool skip(std::size_t n);

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool ok() const { return ok_; }

private:
    friend std::optional<std::string> readScrambledString(PayloadReader&, std::size_t);
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Reads one scrambled text field and moves past it (L + 1 bytes). The text is
// decoded up to its first zero byte and cut to maxChars. A length byte of 0
// is an empty field of one byte. A field that runs past the received bytes
// gives nothing and leaves the reader where it was.
std::optional<std::string> readScrambledString(PayloadReader& reader,
                                               std::size_t maxChars = kMaxFieldChars);

// A frame built in a 512-byte area: header in bytes 0..7, payload after it.
class FrameBuilder {
public:
    explicit FrameBuilder(std::uint8_t group);

    PayloadWriter& payload() { return writer_; }
    void setGroup(std::uint8_t group) { group_ = group; }
    std::uint8_t group() const { return group_; }

    // Writes the header in front of the payload and gives header + payload.
    // The length byte is the payload size modulo 256.
    std::span<const std::uint8_t> close();

private:
    std::array<std::uint8_t, kBufferSize> area_{};
    PayloadWriter writer_;
    std::uint8_t group_;
};

// One complete frame as received.
struct Frame {
    std::uint8_t group = 0;
    std::vector<std::uint8_t> payload;
};

// Reassembles frames from a TCP byte stream. Bytes go in as they arrive;
// complete frames come out in arrival order. A frame is given out only once
// all the bytes its length announces have arrived. Garbage in front of a
// header (wrong marker or magic) is skipped byte by byte until a header
// lines up again; a whole frame with a version other than 1 is dropped.
class FrameAssembler {
public:
    void feed(std::span<const std::uint8_t> bytes);
    std::optional<Frame> next();

    // Bytes held that do not yet form a whole frame.
    std::size_t pending() const { return buffer_.size(); }
    std::uint64_t skippedBytes() const { return skipped_; }
    std::uint64_t droppedFrames() const { return dropped_; }

private:
    std::deque<std::uint8_t> buffer_;
    std::uint64_t skipped_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace vkr::protocol
