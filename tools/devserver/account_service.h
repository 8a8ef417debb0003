// The development server's account API: in-memory accounts, sessions and one-time game
// tokens, the status answer and crash uploads stored as files. Transport-free: the server
// hands it a method, a path below /api/v1 and a body, and sends back what it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zor::devserver {

struct ApiAnswer {
    int status = 200;
    std::string body;  // compact JSON
};

struct Account {
    std::string password;
    std::string email;
    std::string nickname;
    int rank = 0;
};

struct ServiceOptions {
    std::filesystem::path crashDir;                    // empty: reports are taken and dropped
    std::chrono::seconds sessionLife{30 * 24 * 3600};  // from the last visit
    int players = -1;                                  // fixed player count; -1: signed-in accounts
    bool online = true;
    // Tells the operator about issued game tokens and stored reports (one line each).
    std::function<void(const std::string&)> notice;
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

class AccountService {
public:
    explicit AccountService(ServiceOptions options);

    // Seeds an account; false if the login is taken.
    bool addAccount(const std::string& login, Account account);

    // `path` is below the API base, for example "/login".
    ApiAnswer handle(std::string_view method, std::string_view path, std::string_view body);

    // Game tokens issued so far, oldest first.
    std::vector<std::string> issuedTokens() const;

private:
    struct Session {
        std::string login;
        std::chrono::system_clock::time_point lastSeen;
    };

    // Returns the session's login and refreshes it, or empty for an unknown or expired one.
    std::string touchSession(const std::string& token);
    bool storeCrash(const std::string& login, const std::string& launcher,
                    const std::string& report);

    ServiceOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, std::string> gameTokens_;  // token -> login, until redeemed
    std::vector<std::string> issued_;
    unsigned crashCount_ = 0;
};

// 43 characters of URL-safe Base64 over 32 random bytes.
std::string newToken();

}  // namespace zor::devserver
