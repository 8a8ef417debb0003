// loopback::Server for a test program that cannot run the TLS server itself (a Windows test
// program under Wine): the server lives in zor-loopback-host, named by ZOR_LOOPBACK_HOST, and
// this object scripts it. Handlers still run here, on a thread per request, so the tests
// compile and behave unchanged.
#include "loopback_server.h"
#include "remote_protocol.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zor::loopback {

using namespace remote;

namespace {

std::string hostAddress() {
    // Throws when the variable is unset or empty.
    const char* address = std::getenv(kHostVariable);
    if (!address || !*address)
        throw std::runtime_error(std::string(kHostVariable) + " does not name a loopback host");
    return address;
}

// A file answer's bytes, read here: the host cannot open this program's files.
void inlineFile(Response& response) {
    // When the file holds fewer bytes than fileLength, gcount trims the body to what was read;
    // clearing `file` turns the answer into a plain body answer.
    if (response.file.empty()) return;
    std::ifstream in(response.file, std::ios::binary);
    response.body.assign(response.fileLength, '\0');
    in.seekg(static_cast<std::streamoff>(response.fileOffset));
    in.read(response.body.data(), static_cast<std::streamsize>(response.fileLength));
    response.body.resize(static_cast<std::size_t>(in.gcount()));
    response.file.clear();
}

// Sends one question on `socket` and reads frames until its answer; for a connection that
// carries nothing else.
std::string askAlone(Socket& socket, const Writer& question) {
    // Frames of other kinds are skipped, and the answer's id is read and discarded since only one
    // question is out. Empty when the send fails or the connection ends.
    if (!socket.send(question.frame(Kind::Ask))) return {};
    while (std::optional<Frame> frame = socket.receive()) {
        if (frame->kind != Kind::Told) continue;
        Reader in(frame->payload);
        in.u32();
        return in.text();
    }
    return {};
}

}  // namespace

struct Server::Impl {
    Options options;
    Socket socket;
    std::uint16_t port = 0;
    std::string firstPin;
    bool otherKey = false;
    bool stopped = false;

    // Any thread may send, so sendMutex keeps frames from interleaving; after construction only
    // the reader thread receives.
    std::mutex sendMutex;
    mutable std::mutex mutex;  // everything below
    std::condition_variable told;
    std::map<std::string, std::uint32_t> routeIds;
    std::map<std::uint32_t, Handler> handlers;
    std::map<std::uint32_t, std::string> answers;
    // Ids pair each Told frame with the ask() call waiting for it.
    std::uint32_t nextAsk = 1;
    bool closed = false;
    std::list<std::thread> calls;
    std::thread reader;

    void send(Kind kind, const Writer& payload) {
        std::lock_guard lock(sendMutex);
        socket.send(payload.frame(kind));
    }

    // Runs on the reader thread until a receive fails. Each Call gets its own thread, so a slow
    // handler holds up neither other requests nor answers; on the way out `closed` wakes every
    // waiting ask().
    void read() {
        while (std::optional<Frame> frame = socket.receive()) {
            Reader in(frame->payload);
            if (frame->kind == Kind::Told) {
                std::uint32_t ask = in.u32();
                std::lock_guard lock(mutex);
                answers[ask] = in.text();
                told.notify_all();
            } else if (frame->kind == Kind::Call) {
                std::uint32_t call = in.u32();
                std::uint32_t route = in.u32();
                Request request = in.request();
                std::lock_guard lock(mutex);
                // operator[] on an unknown route id gives an empty Handler, answered with 404; the
                // handler is copied so a later route() does not touch a running call.
                Handler handler = handlers[route];
                calls.emplace_back([this, call, handler, request = std::move(request)] {
                    Response response;
                    if (handler) {
                        response = handler(request);
                    } else {
                        response.status = 404;
                    }
                    inlineFile(response);
                    send(Kind::Answer, Writer().u32(call).response(response));
                });
            }
        }
        std::lock_guard lock(mutex);
        closed = true;
        told.notify_all();
    }

    // The host's answer to a question; empty once the connection is gone.
    std::string ask(Question question, const Writer& extra = {}) {
        // The id is taken under the mutex, then the lock is released while sending so the reader
        // can store answers. If the connection closes first, answers[id] makes and returns an
        // empty string.
        std::unique_lock lock(mutex);
        const std::uint32_t id = nextAsk++;
        lock.unlock();
        Writer payload;
        payload.u32(id).u8(static_cast<std::uint8_t>(question)).raw(extra.bytes());
        send(Kind::Ask, payload);
        lock.lock();
        told.wait(lock, [&] { return closed || answers.count(id) > 0; });
        std::string answer = std::move(answers[id]);
        answers.erase(id);
        return answer;
    }
};

// The first frame must be Created carrying port and pin; any other kind carries error text,
// thrown. The reader thread starts only after this reply, so the two receives never race.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    if (!options.certFile.empty() || !options.keyFile.empty())
        throw std::runtime_error("a remote loopback server keeps no key files");
    s.options = std::move(options);
    s.socket = Socket::connectTo(hostAddress());
    if (!s.socket.valid()) throw std::runtime_error("cannot reach the loopback host");
    s.send(Kind::Create, Writer().options(s.options));
    std::optional<Frame> frame = s.socket.receive();
    if (!frame) throw std::runtime_error("the loopback host closed the connection");
    Reader in(frame->payload);
    if (frame->kind != Kind::Created) throw std::runtime_error(in.text());
    s.port = static_cast<std::uint16_t>(in.u32());
    s.firstPin = in.text();
    s.reader = std::thread([&s] { s.read(); });
}

// shutdown makes the reader's receive fail so it can be joined; joining it first means no call
// thread is added after the list is taken.
Server::~Server() {
    stop();
    impl_->socket.shutdown();
    if (impl_->reader.joinable()) impl_->reader.join();
    std::list<std::thread> calls;
    {
        std::lock_guard lock(impl_->mutex);
        calls.swap(impl_->calls);
    }
    for (std::thread& call : calls) call.join();
}

// Ids run from 1 by count; a known prefix only swaps the handler here and tells the host nothing.
void Server::route(std::string prefix, Handler handler) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mutex);
    auto known = s.routeIds.find(prefix);
    if (known != s.routeIds.end()) {
        s.handlers[known->second] = std::move(handler);
        return;
    }
    const auto id = static_cast<std::uint32_t>(s.routeIds.size() + 1);
    s.routeIds[prefix] = id;
    s.handlers[id] = std::move(handler);
    lock.unlock();
    s.send(Kind::Route, Writer().text(prefix).u32(id));
    // The route must be in place before the test's first request reaches the host.
    s.ask(Question::Sync);
}

void Server::stop() {
    // Only the first call asks the host; later calls, including the destructor's, do nothing.
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->ask(Question::Stop);
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::origin() const { return originOf(impl_->options, impl_->port); }

// While the other key is served, the pin is asked of the host each time.
std::string Server::pin() const { return impl_->otherKey ? otherPin() : impl_->firstPin; }

void Server::serveOtherKey(bool on) {
    impl_->ask(Question::ServeOtherKey, Writer().u8(on));
    // Without TLS, otherKey stays false and pin() keeps returning the first pin.
    impl_->otherKey = on && impl_->options.tls;
}

std::string Server::otherPin() const { return impl_->ask(Question::OtherPin); }

std::string Server::certificatePem() const { return impl_->ask(Question::CertificatePem); }

std::vector<Request> Server::requests() const {
    // The answer holds a u32 count followed by that many requests.
    std::string answer = impl_->ask(Question::Requests);
    Reader in(answer);
    std::vector<Request> all(in.u32());
    for (Request& request : all) request = in.request();
    return all;
}

std::vector<ConnectionRecord> Server::connections() const {
    std::string answer = impl_->ask(Question::Connections);
    Reader in(answer);
    std::vector<ConnectionRecord> all(in.u32());
    for (ConnectionRecord& record : all) record = in.connection();
    return all;
}

void Server::clearRecords() { impl_->ask(Question::ClearRecords); }

std::string pinOfCertificate(std::string_view pem) {
    Socket socket = Socket::connectTo(hostAddress());
    Writer question;
    // The id 1 needs no pairing, since askAlone takes the first Told frame on this fresh
    // connection.
    question.u32(1).u8(static_cast<std::uint8_t>(Question::PinOfCertificate)).text(pem);
    return askAlone(socket, question);
}

}  // namespace zor::loopback
