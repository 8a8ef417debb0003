// zor-devserver: the account API and a content tree over HTTPS on loopback, for the demo,
// the self-test and the end-to-end tests. It prints what a client needs on stdout:
//   pin <64 hex digits>
//   port <number>
//   origin https://127.0.0.1:<port>
//   ready
// and later one line per issued game token ("play-token <login> <token>") and per stored
// crash report ("crash <file> <login> <launcher version>"); with --log-content, one line per
// answered content request ("content <method> <path> <status>"). SIGTERM or SIGINT stops it.
#include "account_service.h"
#include "loopback_server.h"
#include "posix/stop_signals.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace zor;

// Printed to stderr, with exit code 2, whenever parseArgs fails.
const char* kUsage =
    "usage: zor-devserver [--port N] [--host ADDR] [--content DIR] [--crash-dir DIR]\n"
    "                     [--user LOGIN:PASSWORD]... [--cert FILE --key FILE]\n"
    "                     [--players N] [--offline] [--log-content]\n";

struct Settings {
    loopback::Options server;
    std::filesystem::path content;
    devserver::ServiceOptions service;
    std::vector<std::pair<std::string, std::string>> users;
    bool logContent = false;
};

// strtol rejects empty text and trailing characters such as "80x". The range check drops
// negatives, and an overflow, clamped to LONG_MAX, exceeds max.
bool parseNumber(const std::string& text, long max, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= 0 && out <= max;
}

bool parseArgs(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument as this option's value and moves i past it; false when the
        // option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (arg == "--port") {
            if (!value(v) || !parseNumber(v, 65535, n)) return false;
            // Port 0 is accepted and means any free port.
            s.server.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--host") {
            if (!value(s.server.host)) return false;
        } else if (arg == "--content") {
            if (!value(v)) return false;
            s.content = v;
        } else if (arg == "--crash-dir") {
            if (!value(v)) return false;
            s.service.crashDir = v;
        } else if (arg == "--cert") {
            if (!value(v)) return false;
            s.server.certFile = v;
        } else if (arg == "--key") {
            if (!value(v)) return false;
            s.server.keyFile = v;
        } else if (arg == "--user") {
            if (!value(v)) return false;
            std::size_t colon = v.find(':');
            // The login is everything before the first colon, so a password may contain colons.
            // "bob:" gives an empty password; ":x" is refused.
            if (colon == std::string::npos || colon == 0) return false;
            s.users.emplace_back(v.substr(0, colon), v.substr(colon + 1));
        } else if (arg == "--players") {
            if (!value(v) || !parseNumber(v, 1000000000, n)) return false;
            s.service.players = static_cast<int>(n);
        } else if (arg == "--offline") {
            s.service.online = false;
        } else if (arg == "--log-content") {
            s.logContent = true;
        } else {
            return false;
        }
    }
    // Certificate and key files must be given together or not at all; one alone is a usage error.
    return s.server.certFile.empty() == s.server.keyFile.empty();
}

// One lock for all output lines: say is called from main, from the service's notice and from
// content handlers on connection threads, so lines must not interleave.
std::mutex outputMutex;

void say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;  // flushed: scripts wait for these lines
}

loopback::Handler apiHandler(devserver::AccountService& service) {
    return [&service](const loopback::Request& request) {
        // The query is cut off, so "/status?x=1" is handled as "/status"; rest is already the path
        // below /api/v1.
        std::string path = request.rest.substr(0, request.rest.find('?'));
        devserver::ApiAnswer answer = service.handle(request.method, path, request.body);
        loopback::Response response;
        response.status = answer.status;
        response.body = std::move(answer.body);
        response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        return response;
    };
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Recording is off because this long-running server would otherwise keep every request.
    settings.server.record = false;
    if (!parseArgs(argc, argv, settings)) {
        std::cerr << kUsage;
        return 2;
    }
    loopback::blockStopSignals();

    // The service copies its options, so notice must be set before the service is built.
    settings.service.notice = say;
    devserver::AccountService service(settings.service);
    for (const auto& [login, password] : settings.users) {
        // Seeded accounts get login@localhost as email, the login as nickname, and rank 1.
        if (!service.addAccount(login, {password, login + "@localhost", login, 1})) {
            std::cerr << "zor-devserver: account " << login << " given twice\n";
            return 2;
        }
    }

    std::unique_ptr<loopback::Server> server;
    try {
        // A failure to listen, for example a taken port, exits with 1, apart from the 2 used for
        // bad arguments.
        server = std::make_unique<loopback::Server>(settings.server);
    } catch (const std::exception& e) {
        std::cerr << "zor-devserver: " << e.what() << "\n";
        return 1;
    }
    // The handler holds service by reference. server is declared after service, so it is
    // destroyed, and its threads joined, first.
    server->route("/api/v1", apiHandler(service));
    if (!settings.content.empty()) {
        loopback::Handler files = loopback::staticFiles(settings.content);
        if (settings.logContent)
            files = [files](const loopback::Request& request) {
                loopback::Response response = files(request);
                say("content " + request.method + " " + request.rest + " " +
                    std::to_string(response.status));
                return response;
            };
        server->route("/cdn", files);
    }

    // "ready" comes last, so a script that sees it already has the pin, port and origin.
    say("pin " + server->pin());
    say("port " + std::to_string(server->port()));
    say("origin " + server->origin());
    say("ready");

    loopback::waitForStopSignal();
    server->stop();
    return 0;
}
