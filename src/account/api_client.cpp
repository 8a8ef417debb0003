/*
 * Sends each account request through call, which splits the base URL, makes a new Http for that
 * one request and turns the answer into an ApiReply: ok only for status 200, a transport text when
 * no answer came, and the server's refusal text otherwise. The other methods build a JSON body,
 * call it and read the raw reply. The token lives in session_, which is read and replaced only
 * under sessionMutex_, and each copy taken for a request is wiped when done. login, checkSession
 * and logout keep the session file in step by saving it or deleting it.
 */
#include "account/api_client.h"

#include "account/api_json.h"
#include "account/session_store.h"
#include "net/retry.h"
#include "net/transport_texts.h"
#include "platform/file_meta.h"
#include "platform/secret.h"

#include <utility>

namespace zor {

namespace {

// Number of status queries in all; only a query that got no answer leads to another.
constexpr int kStatusAttempts = 3;

// Wipes a copy of the token when it goes out of scope.
struct TokenCopy {
    std::string text;
    // Wiping before the string releases its buffer keeps the token bytes from outliving the copy.
    ~TokenCopy() { platform::wipeMemory(text.data(), text.size()); }
};

// A body with a value that is not valid UTF-8 is never sent: the user typed something the
// server could not read either.
ApiReply badInputReply() { return {false, 0, "недопустимые символы в запросе"}; }

// Keeps the status of the answer that did arrive, so a 200 with an unreadable body is reported as
// status 200 but not ok.
ApiReply unreadableReply(ApiReply reply) {
    reply.ok = false;
    reply.message = "непонятный ответ сервера";
    return reply;
}

}  // namespace

ApiClient::ApiClient(std::string baseUrl, std::string pin, HttpTimeouts timeouts,
                     std::chrono::milliseconds statusRetryPause)
    : baseUrl_(std::move(baseUrl)),
      pin_(std::move(pin)),
      timeouts_(timeouts),
      statusRetryPause_(statusRetryPause) {}

ApiClient::~ApiClient() { platform::wipeMemory(session_.data(), session_.size()); }

ApiReply ApiClient::call(std::string_view method, std::string_view path, std::string_view body,
                         std::string& raw) {
    BaseUrl base = splitBaseUrl(baseUrl_);
    // The base URL's own path is kept as a prefix of every request path.
    std::string fullPath = base.basePath + std::string(path);
    Http http(base.origin, pin_, timeouts_);
    // The cancel flag goes with the request, so closing the launcher can end a wait.
    HttpReply answer = method == "GET" ? http.get(fullPath, &cancelRequested)
                                       : http.postJson(fullPath, body, &cancelRequested);

    ApiReply reply{false, answer.status, {}};
    // Status 0 means no HTTP answer: raw is left as it was, and the transport's own error text is
    // preferred over the generic one.
    if (answer.status == 0) {
        reply.message = answer.error.empty() ? transport::kNoConnectionText : answer.error;
        return reply;
    }
    raw = std::move(answer.body);
    if (answer.status == 200) {
        reply.ok = true;
        return reply;
    }
    // Any other status takes its text from the body; raw still holds that body for the caller.
    reply.message = refusalMessage(answer.status, raw);
    return reply;
}

ApiReply ApiClient::registerAccount(const std::string& login, const std::string& password,
                                    const std::string& email) {
    auto body =
        jsonBody({{"email", email}, {"login", login}, {"password", password}}, BadUtf8::Refuse);
    if (!body) return badInputReply();
    std::string raw;
    return call("POST", "/register", *body, raw);
}

ApiReply ApiClient::login(const std::string& login, const std::string& password,
                          const std::string& hwid, bool remember, UserProfile& profile) {
    auto body =
        jsonBody({{"hwid", hwid}, {"login", login}, {"password", password}}, BadUtf8::Refuse);
    if (!body) return badInputReply();
    std::string raw;
    ApiReply reply = call("POST", "/login", *body, raw);
    if (!reply.ok) return reply;
    // Nothing is taken over unless the whole reply reads: a half-read sign-in must not
    // leave the client holding a session the screen says it does not have.
    TokenCopy token;
    UserProfile read;
    auto session = readStringField(raw, "session");
    // Both the token and the profile must read; if either fails, the old session and the caller's
    // profile stay as they were.
    if (!session || !readUserReply(raw, login, read)) return unreadableReply(reply);
    token.text = std::move(*session);
    {
        std::lock_guard lock(sessionMutex_);
        // The old token is wiped before it is overwritten, so its bytes are not left in a reused
        // buffer.
        platform::wipeMemory(session_.data(), session_.size());
        session_ = token.text;
    }
    profile = std::move(read);
    // Called after the lock is released, because saveSession takes its copy through session(),
    // which locks the same non-recursive mutex.
    saveSession(remember);
    return reply;
}

ApiReply ApiClient::checkSession(UserProfile& profile) {
    TokenCopy token{session()};
    auto body = jsonBody({{"session", token.text}}, BadUtf8::Refuse);
    if (!body) return badInputReply();
    std::string raw;
    ApiReply reply = call("POST", "/me", *body, raw);
    platform::wipeMemory(body->data(), body->size());
    if (reply.ok) {
        // The empty fallback means a reply without a login leaves the profile's login empty.
        if (!readUserReply(raw, "", profile)) return unreadableReply(reply);
        return reply;
    }
    if (reply.status == 401 || reply.status == 403) {
        forgetSession();
        if (auto file = sessionFilePath(); !file.empty()) platform::deleteFile(file);
    }
    return reply;
}

ApiReply ApiClient::play(const std::string& hwid, std::string& token) {
    TokenCopy session{this->session()};
    auto body = jsonBody({{"hwid", hwid}, {"session", session.text}}, BadUtf8::Refuse);
    if (!body) return badInputReply();
    std::string raw;
    ApiReply reply = call("POST", "/play", *body, raw);
    platform::wipeMemory(body->data(), body->size());
    if (!reply.ok) return reply;
    // token is set only from a readable reply; on any failure the caller's string is left as it
    // was.
    auto value = readStringField(raw, "token");
    if (!value) return unreadableReply(reply);
    token = std::move(*value);
    return reply;
}

ApiReply ApiClient::serverStatus(bool& online, int& players) {
    ApiReply reply;
    std::string raw;
    RetryRule rule;
    rule.attempts = kStatusAttempts;
    rule.pause = statusRetryPause_;
    rule.cancel = &cancelRequested;
    // Only a query that got no answer is worth repeating.
    retry(rule, [&](int) {
        reply = call("GET", "/status", {}, raw);
        // Any HTTP status ends the tries, even an error one, since the server did answer; only
        // status 0 waits and tries again.
        return reply.ok || reply.status != 0 ? Try::Done : Try::AfterPause;
    });
    // A 200 whose body does not read counts as a failure, and online and players are then left
    // untouched.
    if (reply.ok && !readStatusReply(raw, online, players)) reply.ok = false;
    return reply;
}

void ApiClient::logout() {
    TokenCopy token{session()};
    // Blocks on this thread until the server answers; dropSession splits off this wait.
    endSessionOnServer(token.text);
    forgetSession();
    if (auto file = sessionFilePath(); !file.empty()) platform::deleteFile(file);
}

std::string ApiClient::dropSession() {
    std::string token;
    {
        std::lock_guard lock(sessionMutex_);
        // The copy and the wipe happen in one locked step, so no other thread sees the token in
        // between.
        token = session_;
        platform::wipeMemory(session_.data(), session_.size());
        session_.clear();
    }
    if (auto file = sessionFilePath(); !file.empty()) platform::deleteFile(file);
    return token;
}

void ApiClient::endSessionOnServer(const std::string& token) {
    if (token.empty()) return;
    if (auto body = jsonBody({{"session", token}}, BadUtf8::Refuse)) {
        std::string raw;
        call("POST", "/logout", *body, raw);
        platform::wipeMemory(body->data(), body->size());
    }
}

int ApiClient::sendCrash(std::string_view report, std::string_view launcherVersion) {
    TokenCopy token{session()};
    // Checked before any network use, so a signed-out upload costs no request.
    if (token.text.empty()) return 401;
    // The cut may split a UTF-8 sequence; the writer turns what is left of it into U+FFFD.
    auto body = jsonBody({{"launcher", launcherVersion},
                          {"report", report.substr(0, kMaxCrashReportBytes)},
                          {"session", token.text}},
                         BadUtf8::Replace);
    if (!body) return 0;
    std::string raw;
    ApiReply reply = call("POST", "/crash", *body, raw);
    platform::wipeMemory(body->data(), body->size());
    return reply.status;
}

bool ApiClient::signedIn() const {
    std::lock_guard lock(sessionMutex_);
    return !session_.empty();
}

std::string ApiClient::session() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

void ApiClient::forgetSession() {
    std::lock_guard lock(sessionMutex_);
    platform::wipeMemory(session_.data(), session_.size());
    session_.clear();
}

}  // namespace zor
