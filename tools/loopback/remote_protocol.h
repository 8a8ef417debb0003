// The wire between a loopback server living in a host process on this machine and the test
// program that scripts it from another process (a Windows test program under Wine, whose
// own process cannot run the TLS server). One TCP connection on 127.0.0.1 per server; frames
// of [u32 length][u8 kind][payload], numbers little-endian, texts as [u32 size][bytes].
//
//   test program                      host
//   Create(options)        ->
//                          <-         Created(port, pin) | Failed(text)
//   Route(prefix, id)      ->
//                          <-         Call(call id, route id, request)
//   Answer(call id, resp)  ->
//   Ask(ask id, question)  ->
//                          <-         Told(ask id, answer)
// Closing the connection stops the host's server.
#pragma once

#include "loopback_server.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::loopback::remote {

enum class Kind : std::uint8_t {
    Create = 1,
    Route = 2,
    Answer = 3,
    Ask = 4,
    Created = 10,
    Failed = 11,
    Call = 12,
    Told = 13,
};

enum class Question : std::uint8_t {
    Requests = 1,
    Connections = 2,
    ClearRecords = 3,
    Stop = 4,
    ServeOtherKey = 5,  // followed by a flag
    OtherPin = 6,
    CertificatePem = 7,
    PinOfCertificate = 8,  // followed by a PEM text
    Sync = 9,              // answered once every earlier frame has been handled
};

// The environment variable naming the host's control address, "127.0.0.1:<port>".
inline constexpr const char* kHostVariable = "ZOR_LOOPBACK_HOST";

class Writer {
public:
    Writer& u8(std::uint8_t value);
    Writer& u32(std::uint32_t value);
    Writer& u64(std::uint64_t value);
    Writer& i64(std::int64_t value) { return u64(static_cast<std::uint64_t>(value)); }
    Writer& text(std::string_view value);
    Writer& raw(std::string_view bytes);
    Writer& request(const Request& value);
    Writer& response(const Response& value);
    Writer& options(const Options& value);
    Writer& connection(const ConnectionRecord& value);

    const std::string& bytes() const { return bytes_; }
    // The bytes with the frame's length and kind in front.
    std::string frame(Kind kind) const;

private:
    std::string bytes_;
};

// Reads a frame's payload; every read after a short payload fails and leaves `ok()` false.
class Reader {
public:
    explicit Reader(std::string_view payload) : rest_(payload) {}

    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::string text();
    Request request();
    Response response();
    Options options();
    ConnectionRecord connection();
    bool ok() const { return ok_; }

private:
    std::string_view take(std::size_t size);
    std::string_view rest_;
    bool ok_ = true;
};

struct Frame {
    Kind kind;
    std::string payload;
};

// One end of a control connection. The backend (posix/, win32/) owns the socket calls: the
// private statics below; the loops over them are written once.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to "127.0.0.1:<port>"; an invalid socket when that fails.
    static Socket connectTo(const std::string& address);

    bool valid() const { return handle_ != -1; }
    bool send(const std::string& bytes);
    // The next whole frame; nothing once the connection has ended.
    std::optional<Frame> receive();
    // Ends both directions, waking a receive() blocked in another thread.
    void shutdown();

private:
    bool receiveAll(char* data, std::size_t size);

    // -1 when no connection could be made.
    static std::intptr_t connectIpv4(const std::string& ip, std::uint16_t port);
    // Bytes moved, at most `size`; 0 or less once the connection is over or failed.
    static long sendSome(std::intptr_t handle, const char* data, std::size_t size);
    static long receiveSome(std::intptr_t handle, char* data, std::size_t size);
    static void close(std::intptr_t handle);

    std::intptr_t handle_ = -1;
};

}  // namespace zor::loopback::remote
