// Fixed answers for the loopback server in the transport tests.
#pragma once

#include <string>
#include <utility>

#include "loopback_server.h"

namespace zor::test {

inline loopback::Response withBody(int status, std::string body) {
    loopback::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// A handler giving the same answer to every request.
inline loopback::Handler answer(loopback::Response response) {
    return [response = std::move(response)](const loopback::Request&) { return response; };
}

}  // namespace zor::test
