/*
 * Encodes and decodes the control connection's wire format and moves whole frames over a socket.
 * Writer appends little-endian numbers and size-prefixed texts to a byte string. The compound
 * encoders (request, response, options, connection) call those in a fixed field order, which the
 * matching Reader decoders must follow exactly. Reader consumes a payload view from the front and
 * latches a failure flag on the first short read. From then on every read yields zero or empty.
 * Socket layers exact-length loops over the per-platform primitives: receive reads a five-byte
 * head, then the payload whose size that head gives.
 */
#include "remote_protocol.h"

#include <cstdlib>
#include <cstring>

namespace zor::loopback::remote {

// Each call appends exactly one byte.
Writer& Writer::u8(std::uint8_t value) {
    bytes_ += static_cast<char>(value);
    return *this;
}

// Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01, which Reader::u32
// reassembles in the same order.
Writer& Writer::u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes_ += static_cast<char>((value >> shift) & 0xFF);
    return *this;
}

Writer& Writer::u64(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        bytes_ += static_cast<char>((value >> shift) & 0xFF);
    return *this;
}

// The size goes first, so "ab" becomes 02 00 00 00 followed by 'a' 'b'.
Writer& Writer::text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value);
    return *this;
}

// Appends with no size prefix, so the reader must know the length from elsewhere.
Writer& Writer::raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

// The field order here must match Reader::request: three texts, the header count and name/value
// pairs, body, rest, then the connection number as a u64.
Writer& Writer::request(const Request& value) {
    text(value.method).text(value.target).text(value.version);
    u32(static_cast<std::uint32_t>(value.headers.size()));
    for (const auto& [name, content] : value.headers) text(name).text(content);
    return text(value.body).text(value.rest).u64(value.connection);
}

// The order must match Reader::response. Flags take one byte each, 0 or 1. dropAfter and
// stallAfter go through i64, so a negative value survives the round trip: -1 is sent as eight 0xFF
// bytes and read back as -1.
Writer& Writer::response(const Response& value) {
    u32(static_cast<std::uint32_t>(value.status));
    u32(static_cast<std::uint32_t>(value.headers.size()));
    for (const auto& [name, content] : value.headers) text(name).text(content);
    // A file answer travels as its bytes: the host cannot open the test program's files.
    text(value.body).text(value.raw).text(value.extra);
    u8(value.noContentLength).u8(value.close);
    return i64(value.dropAfter)
        .i64(value.stallAfter)
        .u32(static_cast<std::uint32_t>(value.stallMs));
}

Writer& Writer::options(const Options& value) {
    u8(value.tls).text(value.host).u32(value.port).u8(value.record);
    return u64(value.maxBody);
}

Writer& Writer::connection(const ConnectionRecord& value) {
    return u64(value.bytesReceived).u8(value.handshakeDone).u64(value.requests);
}

// The length counts the kind byte as well as the payload. An empty payload therefore gives the
// head 01 00 00 00 followed by the kind, and a three-byte payload gives 04 00 00 00 followed by
// the kind.
std::string Writer::frame(Kind kind) const {
    Writer head;
    head.u32(static_cast<std::uint32_t>(bytes_.size() + 1)).u8(static_cast<std::uint8_t>(kind));
    return head.bytes_ + bytes_;
}

// Once ok_ is false it stays false. A failed take returns an empty view and consumes nothing, so
// the decoders below finish with zeros and empty strings instead of reading past the end.
std::string_view Reader::take(std::size_t size) {
    if (!ok_ || rest_.size() < size) {
        ok_ = false;
        return {};
    }
    std::string_view out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return out;
}

std::uint8_t Reader::u8() {
    std::string_view b = take(1);
    return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

// After a failed take the view is empty, so the loop runs zero times and the result is 0.
std::uint32_t Reader::u32() {
    std::string_view b = take(4);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return value;
}

std::uint64_t Reader::u64() {
    std::string_view b = take(8);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return value;
}

// If the size is larger than what remains, take fails and the result is an empty string. The
// reader is then left failed for all later fields.
std::string Reader::text() {
    std::uint32_t size = u32();
    return std::string(take(size));
}

Request Reader::request() {
    Request value;
    value.method = text();
    value.target = text();
    value.version = text();
    // The ok_ check stops at the first short read. A corrupt count such as 0xFFFFFFFF therefore
    // does not spin through billions of empty headers.
    for (std::uint32_t n = u32(); ok_ && n > 0; --n) {
        std::string name = text();
        value.headers.emplace_back(std::move(name), text());
    }
    value.body = text();
    value.rest = text();
    value.connection = static_cast<std::size_t>(u64());
    return value;
}

Response Reader::response() {
    Response value;
    value.status = static_cast<int>(u32());
    for (std::uint32_t n = u32(); ok_ && n > 0; --n) {
        std::string name = text();
        value.headers.emplace_back(std::move(name), text());
    }
    value.body = text();
    value.raw = text();
    value.extra = text();
    value.noContentLength = u8() != 0;
    value.close = u8() != 0;
    value.dropAfter = i64();
    value.stallAfter = i64();
    value.stallMs = static_cast<int>(u32());
    return value;
}

Options Reader::options() {
    Options value;
    value.tls = u8() != 0;
    value.host = text();
    value.port = static_cast<std::uint16_t>(u32());
    value.record = u8() != 0;
    value.maxBody = u64();
    return value;
}

ConnectionRecord Reader::connection() {
    ConnectionRecord value;
    value.bytesReceived = u64();
    value.handshakeDone = u8() != 0;
    value.requests = static_cast<std::size_t>(u64());
    return value;
}

// Only a handle other than -1 is closed. The move operations below set the source to -1, so each
// handle is closed by at most one Socket.
Socket::~Socket() {
    if (handle_ != -1) close(handle_);
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// The self-move guard keeps the handle from being closed and then adopted. Otherwise the current
// handle is closed before the other one is taken over.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Socket Socket::connectTo(const std::string& address) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) return {};
    const auto port = static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1));
    return Socket(connectIpv4(address.substr(0, colon), port));
}

// sendSome may move fewer bytes than asked, so the loop advances until everything is out. It
// reports false on the first zero or negative return.
bool Socket::send(const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        long put = sendSome(handle_, data, left);
        if (put <= 0) return false;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// The same loop for reading. It fails when the peer ends the connection before size bytes have
// arrived.
bool Socket::receiveAll(char* data, std::size_t size) {
    while (size > 0) {
        long got = receiveSome(handle_, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Frame> Socket::receive() {
    char head[5];
    if (!valid() || !receiveAll(head, sizeof head)) return std::nullopt;
    Reader reader(std::string_view(head, 4));
    std::uint32_t length = reader.u32();
    // A length of 0 cannot even hold the kind byte, so it ends the stream as a closed connection
    // would. A length of 1 means an empty payload, and no further read is made.
    if (length == 0) return std::nullopt;
    Frame frame{static_cast<Kind>(static_cast<unsigned char>(head[4])),
                std::string(length - 1, '\0')};
    if (!frame.payload.empty() && !receiveAll(frame.payload.data(), frame.payload.size()))
        return std::nullopt;
    return frame;
}

}  // namespace zor::loopback::remote
