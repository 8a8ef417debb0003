// Results of account-API calls, shared by the client, the task slots and the screens.
#pragma once

#include <string>

namespace zor {

struct ApiReply {
    bool ok = false;      // HTTP 200 with a readable reply
    int status = 0;       // HTTP status; 0 when no answer arrived
    std::string message;  // Russian text to show; empty when ok
};

struct UserProfile {
    std::string login;
    std::string nickname;  // empty until the account has a game nickname
    int rank = 0;
};

}  // namespace zor
