/*
 * Builds and parses frames of the configuration protocol. PayloadWriter appends little-endian
 * integers, raw addresses and byte runs into a fixed area, and after the first write that does not
 * fit it stays at its limit. PayloadReader reads the same fields back and turns bad on the first
 * short read. A scrambled text field is a length byte L = n + 1, then n characters each XORed with
 * a key from scrambleKey, then a zero byte. FrameBuilder leaves 8 bytes free for the header and
 * fills them in at close(), and FrameAssembler buffers stream bytes and cuts whole frames from
 * them.
 */
#include "protocol/Frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vkr::protocol {

// Example: k = 100 gives key 4. With k = 1 the subtraction wraps: as unsigned it gives 2^32 - 95,
// and since 2^32 is 1 mod 255, the key is 161. Keys always lie in 0..254.
std::uint8_t scrambleKey(std::uint32_t k) {
    return static_cast<std::uint8_t>((k - 96u) % 255u);
}

// A refused write moves the position to the limit. Every later write is then refused too, even a
// smaller one that would fit, so a payload never holds a field written after a skipped one.
bool PayloadWriter::room(std::size_t n) {
    if (pos_ == limit_) {
        return false;
    }
    // The check compares the remaining byte count, so no pointer past limit_ is ever formed.
    if (static_cast<std::size_t>(limit_ - pos_) < n) {
        pos_ = limit_;
        return false;
    }
    return true;
}

void PayloadWriter::put8(std::uint8_t v) {
    if (room(1)) {
        *pos_++ = v;
    }
}

void PayloadWriter::put16le(std::uint16_t v) {
    if (room(2)) {
        *pos_++ = static_cast<std::uint8_t>(v);
        *pos_++ = static_cast<std::uint8_t>(v >> 8);
    }
}

void PayloadWriter::put32le(std::uint32_t v) {
    if (room(4)) {
        // Lowest byte first: 0x11223344 goes out as 44 33 22 11.
        for (int i = 0; i < 4; ++i) {
            *pos_++ = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
}

void PayloadWriter::putAddress(std::uint32_t networkOrder) {
    if (room(4)) {
        // memcpy keeps the host's in-memory byte order, so a value already in network order
        // reaches the wire unchanged.
        std::memcpy(pos_, &networkOrder, 4);
        pos_ += 4;
    }
}

void PayloadWriter::putBytes(std::span<const std::uint8_t> bytes) {
    if (room(bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), pos_);
        pos_ += bytes.size();
    }
}

void writeScrambledString(PayloadWriter& writer, std::string_view text) {
    // find returns npos when there is no zero byte, so min falls back to the whole size.
    const std::size_t n = std::min(text.find('\0'), text.size());
    // Over-long text leaves the writer neither moved nor full, so later fields are still written.
    if (n > kMaxFieldChars) {
        return;
    }
    std::uint8_t* pos = writer.position();
    // The field takes n + 2 bytes; it must end before the limit. Compared as
    // sizes: a pointer past the end of the area would already be undefined.
    if (static_cast<std::size_t>(writer.limit() - pos) <= n + 1) {
        // Example: n = 15 needs 17 bytes (length byte, 15 characters, terminator), so 16 or fewer
        // bytes left marks the writer full.
        writer.setPosition(writer.limit());
        return;
    }
    *pos++ = static_cast<std::uint8_t>(n + 1);
    // The key counts down. The first character uses scrambleKey(n) and the last uses
    // scrambleKey(1). The reader uses length - 1 - i, which gives the same value for each
    // character.
    for (std::size_t i = 0; i < n; ++i) {
        *pos++ =
            static_cast<std::uint8_t>(text[i]) ^ scrambleKey(static_cast<std::uint32_t>(n - i));
    }
    *pos++ = 0x00;
    // The field was written through a raw pointer, so the writer's position has to be updated
    // here.
    writer.setPosition(pos);
}

std::optional<std::uint8_t> PayloadReader::get8() {
    // ok_ is sticky: after one failed read, every later read fails even when enough bytes remain.
    if (!ok_ || remaining() < 1) {
        ok_ = false;
        return std::nullopt;
    }
    return data_[pos_++];
}

std::optional<std::uint16_t> PayloadReader::get16le() {
    if (!ok_ || remaining() < 2) {
        ok_ = false;
        return std::nullopt;
    }
    // Bytes 34 12 give 0x1234, matching put16le.
    const auto v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

std::optional<std::uint32_t> PayloadReader::get32le() {
    if (!ok_ || remaining() < 4) {
        ok_ = false;
        return std::nullopt;
    }
    std::uint32_t v = 0;
    // Walks from the highest byte down, shifting each one in, so the first byte on the wire ends
    // up lowest.
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    }
    pos_ += 4;
    return v;
}

std::optional<std::uint32_t> PayloadReader::getAddress() {
    if (!ok_ || remaining() < 4) {
        ok_ = false;
        return std::nullopt;
    }
    std::uint32_t v;
    // The counterpart of putAddress: a raw copy with no byte-order change.
    std::memcpy(&v, data_.data() + pos_, 4);
    pos_ += 4;
    return v;
}

bool PayloadReader::skip(std::size_t n) {
    // A refused skip leaves pos_ where it was.
    if (!ok_ || remaining() < n) {
        ok_ = false;
        return false;
    }
    pos_ += n;
    return true;
}

std::optional<std::string> readScrambledString(PayloadReader& reader, std::size_t maxChars) {
    // The length byte is only peeked. pos_ moves only after the whole field is known to be
    // present, so a failed read never advances the reader.
    if (!reader.ok_ || reader.remaining() < 1) {
        reader.ok_ = false;
        return std::nullopt;
    }
    const std::size_t length = reader.data_[reader.pos_];
    if (length == 0) {
        reader.pos_ += 1;
        return std::string{};
    }
    // The field is the length byte plus length more bytes: length 16 needs 17 remaining.
    if (reader.remaining() < 1 + length) {
        reader.ok_ = false;
        return std::nullopt;
    }
    const std::uint8_t* chars = reader.data_.data() + reader.pos_ + 1;
    std::string text;
    text.reserve(length - 1);
    // Decodes length - 1 characters. The field's last byte is the writer's terminator and is never
    // decoded.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const auto c =
            static_cast<char>(chars[i] ^ scrambleKey(static_cast<std::uint32_t>(length - 1 - i)));
        // A decoded zero ends the text early, but pos_ still moves past the whole field below.
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    // The text is cut only after decoding, so each key still matches the full field length.
    if (text.size() > maxChars) {
        text.resize(maxChars);
    }
    reader.pos_ += 1 + length;
    return text;
}

// The writer covers bytes 8..511 of the area, giving 504 bytes of payload room. close() fills
// bytes 0..7 afterwards.
FrameBuilder::FrameBuilder(std::uint8_t group)
    : writer_(area_.data() + kHeaderSize, area_.data() + area_.size()), group_(group) {}

FrameHeader decodeHeader(const HeaderBytes& bytes) {
    FrameHeader h;
    // A plain byte copy. It works because FrameHeader is eight one-byte wire fields in order,
    // which the header's static_assert on its size checks.
    std::memcpy(&h, bytes.data(), kHeaderSize);
    return h;
}

HeaderBytes encodeHeader(const FrameHeader& header) {
    HeaderBytes bytes;
    std::memcpy(bytes.data(), &header, kHeaderSize);
    return bytes;
}

std::span<const std::uint8_t> FrameBuilder::close() {
    const std::size_t n = writer_.size();
    FrameHeader header;
    header.group = group_;
    // Example: a 260-byte payload gives a length byte of 4, while the returned span still covers
    // all 268 bytes.
    header.length = static_cast<std::uint8_t>(n % 256);
    const HeaderBytes bytes = encodeHeader(header);
    std::copy(bytes.begin(), bytes.end(), area_.begin());
    // The span points into area_, so it is valid only while this builder lives.
    return {area_.data(), kHeaderSize + n};
}

void FrameAssembler::feed(std::span<const std::uint8_t> bytes) {
    // Bytes are only appended here; all parsing happens in next().
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameAssembler::next() {
    for (;;) {
        // Line up on a marker followed by the magic, skipping anything else.
        while (!buffer_.empty()) {
            // Bytes not yet arrived keep their expected values: a header
            // that starts right is waited for.
            HeaderBytes start = encodeHeader(FrameHeader{});
            // With only FF and 'Q' buffered, the other magic bytes keep their defaults, so linesUp
            // passes and the loop stops to wait for more bytes.
            std::copy_n(buffer_.begin(), std::min(buffer_.size(), start.size()), start.begin());
            if (decodeHeader(start).linesUp()) {
                break;
            }
            // Drops one byte at a time, so a header that starts at any offset inside garbage is
            // still found.
            buffer_.pop_front();
            ++skipped_;
        }
        // Also reached with an empty buffer.
        if (buffer_.size() < kHeaderSize) {
            return std::nullopt;
        }
        HeaderBytes bytes;
        std::copy_n(buffer_.begin(), kHeaderSize, bytes.begin());
        const FrameHeader header = decodeHeader(bytes);
        // end is 8 + length, at most 263.
        const auto end = static_cast<std::ptrdiff_t>(kHeaderSize + header.length);
        if (buffer_.size() < static_cast<std::size_t>(end)) {
            return std::nullopt;
        }
        Frame frame;
        frame.group = header.group;
        if (header.version == kVersion) {
            frame.payload.assign(buffer_.begin() + kHeaderSize, buffer_.begin() + end);
        }
        // The frame's bytes are removed whatever its version, so a wrong-version frame is consumed
        // whole rather than rescanned byte by byte.
        buffer_.erase(buffer_.begin(), buffer_.begin() + end);
        if (header.version != kVersion) {
            ++dropped_;
            // Goes on to the next buffered frame within the same call.
            continue;
        }
        return frame;
    }
}

}  // namespace vkr::protocol
