// The loopback server: an accept thread, one thread per connection, non-blocking sockets
// polled in short steps so that stop() ends every wait. Its keys are made in tls_identity.cpp,
// the text of request and answer heads in ../http_head.cpp; what happens on the wire (and
// every fault a test asks for) is here.
#include "loopback_server.h"

#include "http_head.h"
#include "posix/tls_identity.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zor::loopback {

namespace {

// Every wait in this file (accept, read, write, stall) polls for at most this many milliseconds
// and then checks `stopping` again, so stop() takes effect within about one step.
constexpr int kPollStepMs = 50;
// sendFile reads and sends a file answer in pieces of this size, 256 KiB, so a large file is never
// held in memory whole.
constexpr std::size_t kFileChunk = 256 * 1024;

}  // namespace

// The accept thread, the connection threads and the public methods all share this state; `lock`
// guards the routes and records, while `stopping` is atomic so that every wait loop can read it
// without the lock.
struct Server::Impl {
    Options options;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    // Only stop() reads or sets this, so a second call, such as the destructor's after an explicit
    // stop(), does nothing.
    bool stopped = false;

    // keys[0] is the server's own key and keys[1] is made on demand by otherPin(); activeKey picks
    // the key for each new connection, so switching it leaves open connections on their old key.
    TlsIdentity keys[2];
    std::atomic<int> activeKey{0};
    std::mutex keyLock;  // making the second key

    mutable std::mutex lock;  // everything below
    std::vector<std::pair<std::string, Handler>> routes;
    std::vector<Request> requests;
    std::vector<ConnectionRecord> connections;

    // `done` is shared with the thread's lambda and set after serve() returns, so the accept loop
    // can join finished threads without blocking.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;  // touched by the accept thread, then by stop()
    std::thread acceptThread;

    // A connection's socket and TLS state, with waits that end when the server stops.
    struct Channel {
        // `index` is this connection's position in `connections`, whose counters the channel
        // updates.
        Impl& server;
        int fd;
        SSL* ssl = nullptr;
        std::size_t index = 0;
        bool abrupt = false;  // end without a TLS close, as a dropped line would

        // A timeout only loops back to check `stopping`; true means poll reported the socket
        // ready, including a hang-up or an error, which the following call then sees. False comes
        // on stop or on a poll failure other than EINTR.
        bool waitFor(short events) {
            while (!server.stopping) {
                pollfd entry{fd, events, 0};
                int ready = ::poll(&entry, 1, kPollStepMs);
                if (ready > 0) return true;
                if (ready < 0 && errno != EINTR) return false;
            }
            return false;
        }

        // Retries a TLS call until it completes; false on failure or stop.
        template <typename Call>
        int tls(Call call) {
            // Only WANT_READ and WANT_WRITE are retried, after waiting for the socket; any other
            // result, including a clean TLS close, ends with 0.
            for (;;) {
                int result = call();
                if (result > 0) return result;
                int error = SSL_get_error(ssl, result);
                if (error == SSL_ERROR_WANT_READ) {
                    if (!waitFor(POLLIN)) return 0;
                } else if (error == SSL_ERROR_WANT_WRITE) {
                    if (!waitFor(POLLOUT)) return 0;
                } else {
                    return 0;
                }
            }
        }

        bool handshake() {
            if (!ssl) return true;
            return tls([&] { return SSL_accept(ssl); }) > 0;
        }

        // Bytes read (> 0), or 0 at the end of the connection, on a failure or on stop.
        std::size_t read(char* data, std::size_t size) {
            std::size_t got = 0;
            if (ssl) {
                // The only caller passes a 16 KiB buffer, so the cast to int cannot overflow here.
                int result = tls([&] { return SSL_read(ssl, data, static_cast<int>(size)); });
                got = result > 0 ? static_cast<std::size_t>(result) : 0;
            } else {
                for (;;) {
                    ssize_t result = ::recv(fd, data, size, 0);
                    if (result > 0) {
                        got = static_cast<std::size_t>(result);
                        break;
                    }
                    // EINTR retries at once, EAGAIN waits for data and retries, and a return of 0
                    // (the peer closed) or any other error leaves `got` at 0.
                    if (result < 0 && errno == EINTR) continue;
                    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                        waitFor(POLLIN)) {
                        continue;
                    }
                    break;
                }
            }
            if (got > 0) {
                // The lock is needed even for this connection's own record: the accept thread may
                // emplace_back a new record at the same moment and move the vector.
                std::lock_guard guard(server.lock);
                server.connections[index].bytesReceived += got;
            }
            return got;
        }

        // Loops because send and SSL_write may take only part of the bytes; false on failure or
        // stop, with the bytes already written left sent.
        bool write(const char* data, std::size_t size) {
            while (size > 0) {
                std::size_t put = 0;
                if (ssl) {
                    int result = tls([&] { return SSL_write(ssl, data, static_cast<int>(size)); });
                    if (result <= 0) return false;
                    put = static_cast<std::size_t>(result);
                } else {
                    // MSG_NOSIGNAL keeps a peer that left from raising SIGPIPE on plain sockets;
                    // the TLS path relies on the signal being blocked in acceptLoop.
                    ssize_t result = ::send(fd, data, size, MSG_NOSIGNAL);
                    if (result < 0 && errno == EINTR) continue;
                    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        if (!waitFor(POLLOUT)) return false;
                        continue;
                    }
                    if (result <= 0) return false;
                    put = static_cast<std::size_t>(result);
                }
                data += put;
                size -= put;
            }
            return true;
        }

        // Waits while stalling: until `ms` passed (0: no limit), the peer left, or stop().
        void stall(int ms) {
            // `until` is computed even when ms is 0, but then the check below never uses it.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!server.stopping) {
                if (ms > 0 && std::chrono::steady_clock::now() >= until) return;
                // POLLRDHUP reports that the peer shut its side, so a client that gives up ends
                // the stall at once rather than at the time limit.
                pollfd entry{fd, POLLIN | POLLRDHUP, 0};
                if (::poll(&entry, 1, kPollStepMs) > 0) {
                    if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
                    // Data (a new request or TLS records) while stalled: keep it unread.
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
                }
            }
        }
    };

    // Sends an answer's bytes while applying its drop and stall limits.
    struct Sender {
        // `sent` counts the bytes of the whole answer across every send call (head, body, extra),
        // so the limits apply to the answer and not to each piece.
        Channel& channel;
        const Response& response;
        std::int64_t sent = 0;
        bool open = true;

        // Once `open` is false, every later piece is refused, so the caller stops sending.
        bool send(const char* data, std::size_t size) {
            if (!open) return false;
            std::int64_t limit = -1;
            bool stall = false;
            if (response.dropAfter >= 0) limit = response.dropAfter;
            // Stall wins only when strictly below the drop limit. Example: dropAfter 100 and
            // stallAfter 40 give limit 40 with a stall; a 30-byte head passes (sent 30), then a
            // 50-byte body writes 10 bytes, stalls and ends. With both at 40, the drop wins and
            // nothing stalls.
            if (response.stallAfter >= 0 && (limit < 0 || response.stallAfter < limit)) {
                limit = response.stallAfter;
                stall = true;
            }
            // The test is `>`, so a piece ending exactly at the limit goes out whole and the cut
            // comes on the next non-empty piece, with part 0.
            if (limit >= 0 && sent + static_cast<std::int64_t>(size) > limit) {
                std::size_t part = static_cast<std::size_t>(limit - sent);
                if (part > 0) channel.write(data, part);
                sent = limit;
                if (stall) channel.stall(response.stallMs);
                // `abrupt` makes serve skip SSL_shutdown, so the client sees the connection end
                // without a TLS close.
                channel.abrupt = true;
                open = false;
                return false;
            }
            if (!channel.write(data, size)) {
                open = false;
                return false;
            }
            sent += static_cast<std::int64_t>(size);
            return true;
        }
    };

    // The longest matching prefix wins. Example: routes "/a" and "/a/b" both matching target
    // "/a/b/c" pick "/a/b" and set rest to "/c". The handler is returned as a copy, taken under
    // the lock, so route() may replace it while a request runs.
    Handler handlerFor(Request& request) {
        std::lock_guard guard(lock);
        const std::pair<std::string, Handler>* best = nullptr;
        for (const auto& route : routes) {
            if (prefixMatches(route.first, request.target) &&
                (!best || route.first.size() > best->first.size())) {
                best = &route;
            }
        }
        // An empty Handler makes serve answer 404.
        if (!best) return {};
        request.rest = request.target.substr(best->first.size());
        return best->second;
    }

    // Reads one request into `request`; false when the connection is over.
    bool readRequest(Channel& channel, std::string& pending, Request& request, int& refusal) {
        // `pending` belongs to serve and lives across requests: bytes read past one request stay
        // there as the start of the next.
        std::size_t headEnd;
        char buffer[16 * 1024];
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            // The size is checked only while no blank line has been found, so the head can grow to
            // kMaxHead plus one read before it is refused.
            if (pending.size() > kMaxHead) {
                refusal = 400;
                return false;
            }
            std::size_t got = channel.read(buffer, sizeof buffer);
            // A close or stop before a full head leaves `refusal` at 0, so serve sends no answer.
            if (got == 0) return false;
            pending.append(buffer, got);
        }
        if (!parseRequestHead(std::string_view(pending.data(), headEnd), request)) {
            refusal = 400;
            return false;
        }
        // Removes the head and its 4-byte blank line, leaving any body bytes already read at the
        // front.
        pending.erase(0, headEnd + 4);
        if (request.hasHeader("Transfer-Encoding")) {
            refusal = 400;  // chunked request bodies are not needed here
            return false;
        }
        std::uint64_t length = 0;
        std::string lengthText = request.header("Content-Length");
        // Text that does not start with digits yields 0 from strtoull and is read as no body.
        if (!lengthText.empty()) length = std::strtoull(lengthText.c_str(), nullptr, 10);
        // A maxBody of 0 sets no limit.
        if (options.maxBody > 0 && length > options.maxBody) {
            refusal = 413;  // answered at once, the body left unread
            return false;
        }
        // The 100 Continue goes straight to the channel, not through a Sender, so drop and stall
        // limits do not count it.
        if (length > 0 && equalsNoCase(request.header("Expect"), "100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!channel.write(kContinue, sizeof kContinue - 1)) return false;
        }
        // Part or all of the body may already be in `pending` from the reads for the head.
        while (pending.size() < length) {
            std::size_t got = channel.read(buffer, sizeof buffer);
            if (got == 0) return false;
            pending.append(buffer, got);
        }
        // Bytes past `length` stay in `pending` for the next request on this connection.
        request.body = pending.substr(0, length);
        pending.erase(0, length);
        return true;
    }

    // Sends the answer; false when the connection has to close afterwards.
    bool sendResponse(Channel& channel, const Request& request, const Response& response) {
        // For a file answer, fileLength is what the head announces; sendFile fails if the file
        // holds fewer bytes from fileOffset.
        std::uint64_t bodySize = response.file.empty() ? response.body.size() : response.fileLength;
        // HTTP/1.0 always closes, since no keep-alive header is looked at.
        bool closeAfter = response.close || response.noContentLength ||
                          equalsNoCase(request.header("Connection"), "close") ||
                          request.version == "HTTP/1.0";
        const std::string head = responseHead(response, bodySize, closeAfter);

        Sender sender{channel, response};
        // Raw bytes stand in for head, body and extra, and the connection always closes
        // afterwards, whatever they contain.
        if (!response.raw.empty()) {
            sender.send(response.raw.data(), response.raw.size());
            return false;
        }
        if (!sender.send(head.data(), head.size())) return false;
        // A HEAD answer announces the body size but sends no body.
        if (request.method != "HEAD") {
            if (response.file.empty()) {
                if (!sender.send(response.body.data(), response.body.size())) return false;
            } else if (!sendFile(sender, response)) {
                return false;
            }
        }
        // Extra bytes follow the body and count toward the drop and stall limits like the rest.
        if (!response.extra.empty() && !sender.send(response.extra.data(), response.extra.size())) {
            return false;
        }
        return !closeAfter;
    }

    // A failed seek or a short read returns false, so the connection closes after whatever head
    // and body bytes went out.
    static bool sendFile(Sender& sender, const Response& response) {
        std::ifstream in(response.file, std::ios::binary);
        if (!in.seekg(static_cast<std::streamoff>(response.fileOffset))) return false;
        std::vector<char> chunk(kFileChunk);
        std::uint64_t left = response.fileLength;
        while (left > 0) {
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
            in.read(chunk.data(), static_cast<std::streamsize>(want));
            if (static_cast<std::size_t>(in.gcount()) != want) return false;
            if (!sender.send(chunk.data(), want)) return false;
            left -= want;
        }
        return true;
    }

    // Runs on its own thread per connection: TLS setup and handshake, then request and answer in
    // turn until one side has to close, then the TLS close and the socket close.
    void serve(int fd, std::size_t index) {
        Channel channel{*this, fd};
        channel.index = index;
        if (options.tls) {
            // activeKey is read once here, so this connection keeps its key even if serveOtherKey
            // switches later.
            channel.ssl = SSL_new(keys[activeKey.load()].context());
            if (channel.ssl) SSL_set_fd(channel.ssl, fd);
        }
        // If SSL_new fails, `ready` is false and the socket is closed without a word.
        bool ready = (!options.tls || channel.ssl) && channel.handshake();
        if (ready) {
            std::lock_guard guard(lock);
            connections[index].handshakeDone = true;
        }
        std::string pending;
        while (ready && !stopping) {
            Request request;
            request.connection = index;
            int refusal = 0;
            if (!readRequest(channel, pending, request, refusal)) {
                // A refusal of 400 or 413 is answered and closes; the request may be only partly
                // filled at this point.
                if (refusal != 0) {
                    Response answer;
                    answer.status = refusal;
                    answer.close = true;
                    sendResponse(channel, request, answer);
                }
                break;
            }
            // The handler is chosen before recording, so the recorded request carries its `rest`.
            Handler handler = handlerFor(request);
            {
                std::lock_guard guard(lock);
                connections[index].requests += 1;
                if (options.record) requests.push_back(request);
            }
            Response response;
            if (!handler) {
                response.status = 404;
            } else {
                try {
                    // A std::exception from the handler becomes a fresh 500 answer; nothing the
                    // handler built is kept.
                    response = handler(request);
                } catch (const std::exception&) {
                    response = Response{};
                    response.status = 500;
                }
            }
            if (!sendResponse(channel, request, response)) break;
        }
        if (channel.ssl) {
            // close_notify is sent only after a completed handshake and when no fault asked for an
            // abrupt end, and only once, without waiting for the peer's reply.
            if (ready && !channel.abrupt) SSL_shutdown(channel.ssl);
            SSL_free(channel.ssl);
        }
        ::close(fd);
    }

    // Each accepted socket gets a new record and a new thread; finished workers are joined on each
    // accept, so the list holds only running or not yet reaped threads.
    void acceptLoop() {
        // TLS writes to a socket the client has closed raise SIGPIPE; blocked here (and so in
        // every connection thread made from here) the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stopping) {
            pollfd entry{listenFd, POLLIN, 0};
            // A timeout or poll error loops back to check `stopping`.
            if (::poll(&entry, 1, kPollStepMs) <= 0) continue;
            // SOCK_NONBLOCK is what the Channel waits depend on: reads and writes return EAGAIN
            // instead of blocking, so stop() can end them.
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            int yes = 1;  // head and body go out in separate writes: no Nagle delay between
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::size_t index;
            {
                std::lock_guard guard(lock);
                index = connections.size();
                connections.emplace_back();
            }
            for (auto it = workers.begin(); it != workers.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, fd, index, done] {
                                   serve(fd, index);
                                   done->store(true);
                               }),
                               done});
        }
    }

    // With options.port 0 the system picks a free port, which getsockname reports below.
    // AI_NUMERICHOST means host must be a literal address, and only the first result is tried.
    void listen() {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        addrinfo* found = nullptr;
        if (::getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints,
                          &found) != 0) {
            throw std::runtime_error("bad address " + options.host);
        }
        listenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        bool ok = listenFd >= 0 &&
                  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                  ::bind(listenFd, found->ai_addr, found->ai_addrlen) == 0 &&
                  ::listen(listenFd, 64) == 0;
        // errno is saved before freeaddrinfo and close, which may change it.
        int error = errno;
        ::freeaddrinfo(found);
        if (!ok) {
            if (listenFd >= 0) ::close(listenFd);
            listenFd = -1;
            throw std::runtime_error("cannot listen on " + options.host + ":" +
                                     std::to_string(options.port) + ": " + std::strerror(error));
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.ss_family == AF_INET6
                         ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
};

// Loads the key files, or makes a new key and writes it there when they cannot be read, and
// listens before starting the accept thread, so port() is valid on return. Throws on a bad address
// or a failed listen.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    if (s.options.tls && !s.keys[0].load(s.options.certFile, s.options.keyFile))
        s.keys[0].generate(s.options.host, s.options.certFile, s.options.keyFile);
    s.listen();
    // Capturing the Impl by reference holds because impl_ keeps it at one address until the
    // destructor has joined this thread.
    s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

Server::~Server() { stop(); }

// The same prefix replaces the handler; requests already running keep the copy they took.
void Server::route(std::string prefix, Handler handler) {
    std::lock_guard guard(impl_->lock);
    for (auto& route : impl_->routes) {
        if (route.first == prefix) {
            route.second = std::move(handler);
            return;
        }
    }
    impl_->routes.emplace_back(std::move(prefix), std::move(handler));
}

// `stopping` is set first so every wait ends within a poll step; the accept thread is joined
// before the workers so no worker is added while they are joined. The records stay readable
// afterwards.
void Server::stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    s.stopping = true;
    if (s.acceptThread.joinable()) s.acceptThread.join();
    for (auto& worker : s.workers) worker.thread.join();
    s.workers.clear();
    if (s.listenFd >= 0) ::close(s.listenFd);
    s.listenFd = -1;
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::origin() const { return originOf(impl_->options, impl_->port); }

std::string Server::pin() const {
    if (!impl_->options.tls) return {};
    return impl_->keys[impl_->activeKey.load()].pin();
}

// keys[1] is made before activeKey points at it, so a new connection never picks a key that is not
// ready.
void Server::serveOtherKey(bool on) {
    if (!impl_->options.tls) return;
    if (on) otherPin();  // makes the key
    impl_->activeKey = on ? 1 : 0;
}

// keys[1] is made once, under keyLock, and written to no file; later calls return the same pin.
std::string Server::otherPin() const {
    if (!impl_->options.tls) return {};
    std::lock_guard guard(impl_->keyLock);
    TlsIdentity& other = impl_->keys[1];
    if (!other.ready()) other.generate(impl_->options.host);
    return other.pin();
}

std::string Server::certificatePem() const {
    if (!impl_->options.tls) return {};
    return impl_->keys[impl_->activeKey.load()].pem();
}

std::vector<Request> Server::requests() const {
    std::lock_guard guard(impl_->lock);
    return impl_->requests;
}

std::vector<ConnectionRecord> Server::connections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->connections;
}

// Records are reset in place rather than removed because live connection threads still index the
// vector by position.
void Server::clearRecords() {
    std::lock_guard guard(impl_->lock);
    impl_->requests.clear();
    for (auto& connection : impl_->connections) connection = ConnectionRecord{};
}

}  // namespace zor::loopback
