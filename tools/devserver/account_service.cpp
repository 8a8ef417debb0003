/*
 * Answers the development server's account API from in-memory maps that one mutex guards: accounts
 * by login, sessions by token, and one-time game tokens by token. handle routes by path. /status
 * is a GET with no body. Every other known path must be a POST with a JSON body whose string
 * fields readFields pulls out. /register, /login, /logout and /redeem need no session. /me, /play
 * and /crash first refresh the session through touchSession and answer 401 when it is unknown or
 * expired. Tokens come from newToken over OpenSSL random bytes, and crash reports go through
 * storeCrash into numbered files.
 */
#include "account_service.h"

#include "storage/data_folder.h"
#include "storage/text.h"
#include "storage/whole_file.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace zor::devserver {

using nlohmann::json;

namespace {

// Reports over 1 MiB (1048576 bytes of the decoded JSON string) are refused with 413 before
// anything is written.
constexpr std::size_t kMaxReportBytes = 1 << 20;

ApiAnswer ok(const json& body) {
    // Indent -1 keeps the output compact and ensure_ascii false leaves non-ASCII unescaped. The
    // replace handler swaps invalid UTF-8 in echoed strings such as a nickname for U+FFFD instead
    // of throwing from dump.
    return {200, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

ApiAnswer refuse(int status, const std::string& message) {
    return {status, json{{"message", message}}.dump()};
}

ApiAnswer badRequest() { return refuse(400, "некорректный запрос"); }
ApiAnswer expired() { return refuse(401, "сессия истекла, войдите снова"); }

// The string fields a request needs; false when the body is not an object holding them all.
bool readFields(const json& body,
                std::initializer_list<std::pair<const char*, std::string*>> fields) {
    if (!body.is_object()) return false;
    for (const auto& [key, out] : fields) {
        auto it = body.find(key);
        // A missing key or a non-string value such as a number or null fails the whole read.
        // Outputs already filled by earlier keys keep their values.
        if (it == body.end() || !it->is_string()) return false;
        *out = it->get<std::string>();
    }
    return true;
}

bool validLogin(const std::string& login) {
    // Only ASCII letters, digits, underscore and hyphen, 3 to 20 of them: "ab" and "a.b" fail,
    // "a_b" passes.
    if (login.size() < 3 || login.size() > 20) return false;
    for (char c : login) {
        bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
        if (!fits) return false;
    }
    return true;
}

std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "пароль" is 12 bytes
    // but 6 code points. Malformed sequences are not checked.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool validEmail(const std::string& email) {
    std::size_t at = email.find('@');
    // Only a loose shape: exactly one '@' with at least one byte on each side, no whitespace, at
    // most 254 bytes. "a@b" passes; "@b", "a@" and "a@b@c" fail.
    return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
           email.find_first_of(" \t\r\n") == std::string::npos &&
           email.find('@', at + 1) == std::string::npos;
}

json userJson(const std::string& login, const Account& account) {
    // Password and email are never put into the user object sent to clients.
    return {{"login", login}, {"nickname", account.nickname}, {"rank", account.rank}};
}

}  // namespace

std::string newToken() {
    std::array<unsigned char, 32> bytes{};
    // A failing random source throws instead of handing out a predictable token; handle does not
    // catch it.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("no random bytes");
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : bytes) {
        // Older bits shift out of the 32-bit accumulator, which is harmless because at most 13
        // pending low bits are ever read.
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // 256 bits give 42 full characters with 4 bits left. Those are padded on the right with zeros
    // to make the 43rd character, and no '=' is added.
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;  // 256 bits -> 43 characters
}

AccountService::AccountService(ServiceOptions options) : options_(std::move(options)) {}

bool AccountService::addAccount(const std::string& login, Account account) {
    // Locked because seeding can run while connection threads are already calling handle.
    std::lock_guard lock(mutex_);
    return accounts_.emplace(login, std::move(account)).second;
}

std::vector<std::string> AccountService::issuedTokens() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while tokens keep being
    // issued.
    return issued_;
}

// Called only from handle with mutex_ held. Expiry counts from the last visit, so each successful
// call extends the session by sessionLife. An expired session is erased here on its next use and
// lingers in the map until then.
std::string AccountService::touchSession(const std::string& token) {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return {};
    auto now = options_.now();
    // A gap of exactly sessionLife still counts as alive; only a strictly longer gap expires it.
    if (now - it->second.lastSeen > options_.sessionLife) {
        sessions_.erase(it);
        return {};
    }
    it->second.lastSeen = now;
    return it->second.login;
}

bool AccountService::storeCrash(const std::string& login, const std::string& launcher,
                                const std::string& report) {
    // With no crash folder the report is accepted and dropped, and no notice is sent.
    if (options_.crashDir.empty()) return true;
    ensureFolder(options_.crashDir);
    // With crash-0001 and crash-0002 present, the first report writes crash-0003 and the next
    // probe starts at 0004. %04u pads but never cuts, so report 12345 becomes crash-12345.txt.
    std::filesystem::path file;
    // Numbers go on after what an earlier run left in the folder.
    for (unsigned n = crashCount_ + 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "crash-%04u.txt", n);
        file = options_.crashDir / name;
        if (!std::filesystem::exists(file)) {
            // The number is taken before writing, so a failed write leaves a gap instead of
            // reusing the number.
            crashCount_ = n;
            break;
        }
    }
    if (!writeFileAtomic(file, report)) return false;
    if (options_.notice)
        options_.notice("crash " + pathToUtf8(file) + " " + login + " " + launcher);
    return true;
}

ApiAnswer AccountService::handle(std::string_view method, std::string_view path,
                                 std::string_view text) {
    if (path == "/status") {
        if (method != "GET") return refuse(405, "метод не поддерживается");
        std::lock_guard lock(mutex_);
        int players = options_.players;
        // A negative players option counts distinct logins with a live session. A login signed in
        // on two tokens counts once, and expired sessions not yet erased are skipped.
        if (players < 0) {
            std::map<std::string, bool> online;
            for (const auto& [token, s] : sessions_)
                if (options_.now() - s.lastSeen <= options_.sessionLife) online[s.login] = true;
            players = static_cast<int>(online.size());
        }
        return ok({{"server", options_.online ? "online" : "offline"}, {"players", players}});
    }
    static const char* kPosts[] = {"/register", "/login", "/me",    "/play",
                                   "/logout",   "/crash", "/redeem"};
    // Unknown paths get 404 before the method check, so a GET to /login is 405 but a GET to
    // /nothing is 404.
    if (std::find(std::begin(kPosts), std::end(kPosts), path) == std::end(kPosts))
        return refuse(404, "неизвестный запрос");
    if (method != "POST") return refuse(405, "метод не поддерживается");

    // With exceptions off, a malformed body parses to a discarded value, which readFields rejects
    // as a non-object, giving 400.
    json body = json::parse(text, nullptr, false);
    std::lock_guard lock(mutex_);

    if (path == "/register") {
        std::string login, password, email;
        if (!readFields(body, {{"login", &login}, {"password", &password}, {"email", &email}}))
            return badRequest();
        if (!validLogin(login))
            return refuse(400, "логин: от 3 до 20 символов, латинские буквы, цифры, _ и -");
        if (codePoints(password) < 6 || password.size() > 128)
            return refuse(400, "пароль должен быть от 6 до 128 символов");
        if (!validEmail(email)) return refuse(400, "некорректный адрес почты");
        // The password is stored as sent and compared as a plain string at /login. The new account
        // has an empty nickname and rank 0.
        if (!accounts_.emplace(login, Account{password, email, "", 0}).second)
            return refuse(409, "этот логин уже занят");
        return ok(json::object());
    }
    if (path == "/login") {
        std::string login, password, hwid;
        if (!readFields(body, {{"login", &login}, {"password", &password}, {"hwid", &hwid}}))
            return badRequest();
        auto it = accounts_.find(login);
        // An unknown login and a wrong password get the same 401 answer.
        if (it == accounts_.end() || it->second.password != password)
            return refuse(401, "неверный логин или пароль");
        std::string token = newToken();
        // Each login opens a new session; earlier sessions of the same login stay valid.
        sessions_[token] = {login, options_.now()};
        return ok({{"session", token}, {"user", userJson(login, it->second)}});
    }
    if (path == "/logout") {
        std::string token;
        if (!readFields(body, {{"session", &token}})) return badRequest();
        // An unknown token is still answered 200.
        sessions_.erase(token);
        return ok(json::object());
    }
    if (path == "/redeem") {
        std::string token;
        if (!readFields(body, {{"token", &token}})) return badRequest();
        auto it = gameTokens_.find(token);
        if (it == gameTokens_.end()) return refuse(403, "токен недействителен");
        std::string login = it->second;
        // No session is needed: whoever holds the game token gets its login once, and a second try
        // gets 403.
        gameTokens_.erase(it);  // one use only
        return ok({{"login", login}});
    }

    std::string token;
    if (!readFields(body, {{"session", &token}})) return badRequest();
    std::string login = touchSession(token);
    if (login.empty()) return expired();
    // No shown code removes accounts, so a live session's login is present and at does not throw.
    const Account& account = accounts_.at(login);

    if (path == "/me") return ok({{"user", userJson(login, account)}});
    if (path == "/play") {
        std::string hwid;
        if (!readFields(body, {{"hwid", &hwid}})) return badRequest();
        std::string game = newToken();
        gameTokens_[game] = login;
        // issued_ keeps every game token, redeemed or not, for issuedTokens.
        issued_.push_back(game);
        if (options_.notice) options_.notice("play-token " + login + " " + game);
        return ok({{"token", game}});
    }
    // "/crash"
    std::string launcher, report;
    if (!readFields(body, {{"launcher", &launcher}, {"report", &report}})) return badRequest();
    if (report.size() > kMaxReportBytes) return refuse(413, "отчёт слишком большой");
    // storeCrash runs with the mutex held, so concurrent uploads cannot pick the same file number.
    if (!storeCrash(login, launcher, report)) return refuse(500, "не удалось сохранить отчёт");
    return ok(json::object());
}

}  // namespace zor::devserver
