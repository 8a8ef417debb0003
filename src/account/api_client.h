// The launcher's view of the account server: registration, sign-in, the check of a stored
// sign-in, the one-time game token, the server status, sign-out and crash upload.
// Every operation is one synchronous request on the calling thread with a fresh Http; none
// throws for a network, HTTP or reply problem, each answers with a Russian text instead.
#pragma once

#include "account/api_reply.h"
#include "net/http.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace zor {

class ApiClient {
public:
    // `statusRetryPause` is the wait after a status query that got no answer.
    ApiClient(std::string baseUrl, std::string pin, HttpTimeouts timeouts = {},
              std::chrono::milliseconds statusRetryPause = std::chrono::milliseconds(800));
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // One request below the base URL's path ("GET" or a JSON "POST"). The reply body is
    // copied to `raw` whenever an answer arrived.
    ApiReply call(std::string_view method, std::string_view path, std::string_view body,
                  std::string& raw);

    ApiReply registerAccount(const std::string& login, const std::string& password,
                             const std::string& email);
    // On success the session is kept, `profile` filled and the session file written
    // (remember) or deleted.
    ApiReply login(const std::string& login, const std::string& password, const std::string& hwid,
                   bool remember, UserProfile& profile);
    // Confirms the session; a 401 or 403 forgets it and deletes the session file, any
    // other failure keeps both.
    ApiReply checkSession(UserProfile& profile);
    ApiReply play(const std::string& hwid, std::string& token);
    // Up to three attempts while there is no answer, each followed by the retry pause.
    ApiReply serverStatus(bool& online, int& players);
    // Tells the server (when signed in), then wipes the session and deletes its file.
    void logout();
    // The same in two halves, for a caller that must not wait for the server: the session
    // is wiped and its file deleted at once, and the token handed over (empty when signed
    // out) for endSessionOnServer, which may run later on another thread.
    std::string dropSession();
    // Tells the server that `token` has ended; nothing is sent for an empty one. The reply
    // is ignored.
    void endSessionOnServer(const std::string& token);
    // The HTTP status of the upload (0: no answer); 401 at once when signed out.
    int sendCrash(std::string_view report, std::string_view launcherVersion);

    // Takes the session from the session file; false (file untouched) when there is no
    // valid one.
    bool loadSession();
    // Writes the session file (remember) or deletes it.
    void saveSession(bool remember);

    bool signedIn() const;

    // Set when the launcher closes: a call waiting for the server ends within about a second
    // with "отменено", and no further call is sent.
    std::atomic<bool> cancelRequested{false};
    std::string session() const;  // a copy taken under the lock

private:
    void forgetSession();  // wipes and empties the token

    std::string baseUrl_;
    std::string pin_;
    HttpTimeouts timeouts_;
    std::chrono::milliseconds statusRetryPause_;
    // The crash reporter's thread reads the token while the UI's tasks may replace it.
    mutable std::mutex sessionMutex_;
    std::string session_;
};

// Largest crash report sent, in bytes.
inline constexpr std::size_t kMaxCrashReportBytes = 262144;

}  // namespace zor
