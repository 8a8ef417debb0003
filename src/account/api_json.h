// JSON of the account API: request bodies as the server expects them, and the readable
// parts of its replies. Pure functions, no network.
#pragma once

#include "account/api_reply.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zor {

using JsonField = std::pair<std::string_view, std::string_view>;

enum class BadUtf8 { Refuse, Replace };

// A compact object of string values, keys in ascending byte order, non-ASCII written as
// UTF-8. Invalid UTF-8 makes it nothing (Refuse) or becomes U+FFFD (Replace).
std::optional<std::string> jsonBody(std::initializer_list<JsonField> fields, BadUtf8 bad);

// Text for an error status: the reply's own "message", else "ошибка N" for an object without
// one, else "ошибка сервера (N)".
std::string refusalMessage(int status, std::string_view body);

// Reads "user" of a reply into `profile`; fields that are missing take the fallback login,
// an empty nickname and rank 0. False when the reply is not an object, "user" is not an
// object, or a field has the wrong type; `profile` is then unchanged.
bool readUserReply(std::string_view body, std::string_view fallbackLogin, UserProfile& profile);

// The string value of `key` in a reply object, or nothing.
std::optional<std::string> readStringField(std::string_view body, std::string_view key);

// The status reply: online only for "server" exactly "online"; players 0 when missing.
bool readStatusReply(std::string_view body, bool& online, int& players);

}  // namespace zor
