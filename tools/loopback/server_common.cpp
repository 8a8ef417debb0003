// What the server and its remote stand-in share: header look-ups and the origin text.
#include "http_head.h"
#include "loopback_server.h"

namespace zor::loopback {

// Folds only ASCII A–Z (adding 32), so "Content-Type" equals "content-type", but any other byte
// must match exactly. Strings of different lengths never match.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// Returns the first match, or an empty string when none matches. That cannot be told apart from an
// empty value; hasHeader can.
std::string Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name)) return value;
    }
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    for (const auto& header : headers) {
        if (equalsNoCase(header.first, name)) return true;
    }
    return false;
}

std::string originOf(const Options& options, std::uint16_t port) {
    const std::string& host = options.host;
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(options.tls ? "https://" : "http://") + shown + ":" + std::to_string(port);
}

}  // namespace zor::loopback
