/*
 * Builds request bodies and reads replies for the account API with nlohmann::json. Replies go
 * through a parse that does not throw, so a malformed body simply yields a value that is not an
 * object. Each reader then checks types field by field and writes its outputs only after every
 * field has read, leaving them unchanged on failure.
 */
#include "account/api_json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace zor {

using nlohmann::json;

namespace {

// Strict parse: no comments, no exceptions; a discarded value for anything unreadable.
json parseReply(std::string_view body) { return json::parse(body, nullptr, false, false); }

// Accepts only JSON integers that fit in int: 3000000000 and -3000000000 fail, as do 2.5, strings
// and booleans. The library stores unsigned and signed integers apart, hence the two branches.
bool readInt(const json& value, int& out) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        out = static_cast<int>(v);
        return true;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(v);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> jsonBody(std::initializer_list<JsonField> fields, BadUtf8 bad) {
    json object = json::object();  // std::map keeps the keys in byte order
    // A key given twice keeps its last value.
    for (const auto& [key, value] : fields) object[std::string(key)] = std::string(value);
    try {
        // Strict mode throws on invalid UTF-8, which becomes nullopt here; with ensure_ascii off,
        // other non-ASCII text is written as raw UTF-8.
        return object.dump(-1, ' ', false,
                           bad == BadUtf8::Replace ? json::error_handler_t::replace
                                                   : json::error_handler_t::strict);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string refusalMessage(int status, std::string_view body) {
    json reply = parseReply(body);
    if (reply.is_object()) {
        auto it = reply.find("message");
        // For example, status 404 with a body of {} gives "ошибка 404"; a non-string message, a
        // non-object or an unparsable body falls through to "ошибка сервера (404)".
        if (it == reply.end()) return "ошибка " + std::to_string(status);
        if (it->is_string()) return it->get<std::string>();
    }
    return "ошибка сервера (" + std::to_string(status) + ")";
}

bool readUserReply(std::string_view body, std::string_view fallbackLogin, UserProfile& profile) {
    json reply = parseReply(body);
    if (!reply.is_object()) return false;
    auto user = reply.find("user");
    if (user == reply.end() || !user->is_object()) return false;
    UserProfile read;
    read.login = std::string(fallbackLogin);
    if (auto it = user->find("login"); it != user->end()) {
        if (!it->is_string()) return false;
        read.login = it->get<std::string>();
    }
    if (auto it = user->find("nickname"); it != user->end()) {
        if (!it->is_string()) return false;
        read.nickname = it->get<std::string>();
    }
    if (auto it = user->find("rank"); it != user->end() && !readInt(*it, read.rank)) return false;
    profile = std::move(read);
    return true;
}

std::optional<std::string> readStringField(std::string_view body, std::string_view key) {
    json reply = parseReply(body);
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool readStatusReply(std::string_view body, bool& online, int& players) {
    json reply = parseReply(body);
    if (!reply.is_object()) return false;
    bool isOnline = false;
    int count = 0;
    if (auto it = reply.find("server"); it != reply.end()) {
        if (!it->is_string()) return false;
        // Any other string, such as "offline", means offline without failing; a server value that
        // is not a string fails the whole read.
        isOnline = it->get<std::string>() == "online";
    }
    if (auto it = reply.find("players"); it != reply.end() && !readInt(*it, count)) return false;
    online = isOnline;
    players = count;
    return true;
}

}  // namespace zor
