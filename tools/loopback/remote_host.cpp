// zor-loopback-host: runs loopback servers for test programs in other processes (the Windows
// test programs under Wine), which script them over a control connection each. It prints
//   port <number>
//   ready
// and serves until SIGTERM or SIGINT. Usage: zor-loopback-host [--port N]
#include "loopback_server.h"
#include "posix/stop_signals.h"
#include "remote_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace zor::loopback;
using namespace zor::loopback::remote;

// One control connection and the server it scripts.
class Session {
public:
    explicit Session(Socket socket) : socket_(std::move(socket)) {}

    void run() {
        // Reads frames until the peer closes or a frame is cut short, then dispatches on the kind.
        // Unknown kinds are dropped.
        while (std::optional<Frame> frame = socket_.receive()) {
            Reader in(frame->payload);
            switch (frame->kind) {
            case Kind::Create: create(in.options()); break;
            case Kind::Route: {
                std::string prefix = in.text();
                std::uint32_t id = in.u32();
                // The route id comes back in every Call so the test program can pick its handler.
                // Until a Create succeeds, server_ is null and the route is dropped.
                if (server_) server_->route(std::move(prefix), forwarder(id));
                break;
            }
            case Kind::Answer: {
                std::uint32_t call = in.u32();
                Response response = in.response();
                // The answer is stored under its call id and every waiting forwarder is woken.
                // Each forwarder checks only for its own id.
                std::lock_guard lock(mutex_);
                answers_[call] = std::move(response);
                answered_.notify_all();
                break;
            }
            case Kind::Ask: {
                std::uint32_t ask = in.u32();
                // Answered on a thread of its own: a stop waits for handlers, whose answers
                // arrive through this loop.
                askers_.emplace_back([this, ask, payload = std::move(frame->payload)] {
                    // The payload was moved into this thread, so the Reader does not depend on the
                    // loop's frame. The leading ask id was already read above and is skipped here.
                    Reader question(payload);
                    question.u32();
                    send(Kind::Told, Writer().u32(ask).text(answer(question)));
                });
                break;
            }
            default: break;
            }
        }
        {
            // closed_ is set under the mutex, and all forwarders are woken before stop is called.
            // Handlers blocked waiting for answers then return, which lets stop finish instead of
            // waiting on them.
            std::lock_guard lock(mutex_);
            closed_ = true;
            answered_.notify_all();
        }
        if (server_) server_->stop();
        // Askers are joined last; each has finished its send, whether or not the peer is still
        // there.
        for (std::thread& asker : askers_) asker.join();
    }

private:
    // sendMutex_ serializes whole frames from the loop, the asker threads and the handler threads,
    // so their bytes never interleave. It is separate from mutex_, so a slow send does not hold up
    // answer bookkeeping.
    void send(Kind kind, const Writer& payload) {
        std::lock_guard lock(sendMutex_);
        socket_.send(payload.frame(kind));
    }

    void create(const Options& options) {
        try {
            // If the Server constructor throws, the assignment never happens and server_ keeps its
            // previous value. The exception text is sent back as Failed.
            server_ = std::make_unique<Server>(options);
            send(Kind::Created, Writer().u32(server_->port()).text(server_->pin()));
        } catch (const std::exception& e) {
            send(Kind::Failed, Writer().text(e.what()));
        }
    }

    // A handler that asks the test program for the answer and waits for it.
    Handler forwarder(std::uint32_t route) {
        return [this, route](const Request& request) {
            std::unique_lock lock(mutex_);
            // Ids come from one counter starting at 1, taken under mutex_, so concurrent handlers
            // get distinct ids. The lock is released for the send so other handlers and the loop
            // can proceed.
            const std::uint32_t call = nextCall_++;
            lock.unlock();
            send(Kind::Call, Writer().u32(call).u32(route).request(request));
            lock.lock();
            answered_.wait(lock, [&] { return closed_ || answers_.count(call) > 0; });
            // An answer stored before the close still wins. Otherwise the handler gets a 503 with
            // close set.
            if (closed_ && answers_.count(call) == 0) {
                Response gone;
                gone.status = 503;
                gone.close = true;
                return gone;
            }
            // The entry is erased once taken, so answers_ holds only answers that have not been
            // collected yet.
            Response response = std::move(answers_[call]);
            answers_.erase(call);
            return response;
        };
    }

    std::string answer(Reader& in) {
        Writer out;
        // The question code comes first. PinOfCertificate needs no server, and every other
        // question gets an empty answer while no server exists.
        const auto question = static_cast<Question>(in.u8());
        if (question == Question::PinOfCertificate) return pinOfCertificate(in.text());
        if (!server_) return {};
        switch (question) {
        case Question::Requests: {
            std::vector<Request> all = server_->requests();
            // Lists are encoded as a u32 count followed by the records, so two requests become
            // count 2 followed by two request blocks.
            out.u32(static_cast<std::uint32_t>(all.size()));
            for (const Request& r : all) out.request(r);
            break;
        }
        case Question::Connections: {
            std::vector<ConnectionRecord> all = server_->connections();
            out.u32(static_cast<std::uint32_t>(all.size()));
            for (const ConnectionRecord& c : all) out.connection(c);
            break;
        }
        // These cases, and any question not listed, answer with an empty text once the action is
        // done.
        case Question::ClearRecords: server_->clearRecords(); break;
        case Question::Stop: server_->stop(); break;
        case Question::ServeOtherKey: server_->serveOtherKey(in.u8() != 0); break;
        case Question::OtherPin: return server_->otherPin();
        case Question::CertificatePem: return server_->certificatePem();
        default: break;
        }
        return out.bytes();
    }

    Socket socket_;
    std::unique_ptr<Server> server_;
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable answered_;
    // Filled by Answer frames and emptied by forwarders, always under mutex_.
    std::map<std::uint32_t, Response> answers_;
    std::uint32_t nextCall_ = 1;
    // Set once the control loop ends; read and written only under mutex_.
    bool closed_ = false;
    // A list, so emplace_back never moves the threads already started; all of them are joined at
    // the end of run.
    std::list<std::thread> askers_;
};

int listenOn(std::uint16_t port, std::uint16_t& bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --port is the only option. Any other argument, or --port without a value, prints the
        // usage and exits with 2. A value that is not a number parses as 0, which asks for any
        // free port.
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: zor-loopback-host [--port N]\n";
            return 2;
        }
    }
    // Runs before any thread is started, because POSIX threads inherit their creator's signal
    // mask.
    blockStopSignals();

    std::uint16_t bound = 0;
    int listener = listenOn(port, bound);
    if (listener < 0) {
        std::cerr << "zor-loopback-host: cannot listen\n";
        return 1;
    }
    // endl flushes the port line and ready together, so a parent reading stdout has the port
    // before it connects.
    std::cout << "port " << bound << "\nready" << std::endl;

    // Sessions end with their connections; the process ends with a signal.
    std::thread acceptor([listener] {
        for (;;) {
            // Each accepted connection gets a detached thread running one Session. EINTR and
            // ECONNABORTED are retried, and any other error ends the loop.
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::thread([fd] { Session(Socket(fd)).run(); }).detach();
        }
    });
    waitForStopSignal();
    ::shutdown(listener, SHUT_RDWR);
    // The shutdown of the listening socket makes the blocked accept4 fail, so the acceptor returns
    // and can be joined. The listener is closed only after the join.
    acceptor.join();
    ::close(listener);
    return 0;
}
