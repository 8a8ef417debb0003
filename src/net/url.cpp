// The parts of the transport that do not depend on the HTTP backend: path encoding and
// base-URL splitting.
#include "net/http.h"

namespace zor {

// Percent-encodes every byte except letters, digits and - . / _ ~, in uppercase hex: a space
// becomes %20, and each UTF-8 byte of é is encoded separately, giving %C3%A9. Slashes stay, so the
// segments survive.
std::string encodePath(std::string_view path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto byte = static_cast<unsigned char>(ch);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '/' ||
                     byte == '_' || byte == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

BaseUrl splitBaseUrl(std::string_view url) {
    std::size_t hostStart = url.find("://");
    hostStart = hostStart == std::string_view::npos ? 0 : hostStart + 3;
    std::size_t slash = url.find('/', hostStart);
    BaseUrl out;
    if (slash == std::string_view::npos) {
        out.origin = std::string(url);
        return out;
    }
    out.origin = std::string(url.substr(0, slash));
    std::string_view path = url.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    out.basePath = std::string(path);
    return out;
}

}  // namespace zor
