// An account server on loopback whose answer to one path waits until the test lets it go:
// the call it holds is "in flight" for as long as the test needs. Other paths answer 200 at
// once with the bodies the test gives.
#pragma once

#include "loopback_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zor::test {

class HeldServer {
public:
    // `path` below "/api/v1"; the held answer is 200 with `body`.
    explicit HeldServer(const std::string& path, std::string body = "{}")
        : heldPath_("/api/v1" + path) {
        server_.route(heldPath_, [this, body = std::move(body)](const loopback::Request&) {
            std::unique_lock<std::mutex> lock(m_);
            ++arrived_;
            cv_.notify_all();
            // Bounded, so a test that never lets go still ends.
            if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; }))
                timedOut_ = true;
            loopback::Response answer;
            answer.body = body;
            return answer;
        });
    }
    ~HeldServer() { release(); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;

    // `path` below "/api/v1" answers at once.
    void answer(const std::string& path, std::string body) {
        server_.route("/api/v1" + path, [body = std::move(body)](const loopback::Request&) {
            loopback::Response answer;
            answer.body = body;
            return answer;
        });
    }

    std::string api() const { return server_.origin() + "/api/v1"; }
    std::string pin() const { return server_.pin(); }

    // True once the held path has been asked for (waits up to 10 s).
    bool waitForRequest() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    // The held answer still waits for release().
    bool holding() {
        std::lock_guard<std::mutex> lock(m_);
        return arrived_ > 0 && !released_ && !timedOut_;
    }
    // Some held answer went out only because nobody let it go in time.
    bool timedOut() {
        std::lock_guard<std::mutex> lock(m_);
        return timedOut_;
    }

    // Bodies of the requests to the held path, in arrival order.
    std::vector<std::string> heldBodies() const {
        std::vector<std::string> out;
        for (const loopback::Request& request : server_.requests())
            if (request.target == heldPath_) out.push_back(request.body);
        return out;
    }

private:
    std::string heldPath_;
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool released_ = false;
    bool timedOut_ = false;
    loopback::Server server_;  // last: its threads stop before the gate goes
};

}  // namespace zor::test
