// Request heads in, answer heads out.
#include "http_head.h"

namespace zor::loopback {

namespace {

// Unlisted codes get the generic reason "Status"; clients go by the number.
const char* reasonOf(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool parseRequestHead(std::string_view head, Request& request) {
    // Without a CRLF the whole head is the request line and there are no fields.
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::size_t space1 = line.find(' ');
    std::size_t space2 = line.rfind(' ');
    // The method runs to the first space and the version follows the last, so the target is
    // everything between. A line with a single space fails.
    if (space1 == std::string_view::npos || space2 == space1) return false;
    request.method = std::string(line.substr(0, space1));
    request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
    request.version = std::string(line.substr(space2 + 1));
    std::string_view rest =
        lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        std::size_t colon = field.find(':');
        // A line without a colon is skipped rather than failing the request.
        if (colon == std::string_view::npos) continue;
        // Duplicate names are kept, in the order sent.
        request.headers.emplace_back(std::string(trim(field.substr(0, colon))),
                                     std::string(trim(field.substr(colon + 1))));
    }
    return true;
}

std::string responseHead(const Response& response, std::uint64_t bodySize, bool closeAfter) {
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
    // Content-Length precedes the handler's headers. noContentLength leaves it out, so the body
    // runs until the connection closes.
    if (!response.noContentLength) head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (closeAfter) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

bool prefixMatches(std::string_view prefix, std::string_view path) {
    if (path.substr(0, prefix.size()) != prefix) return false;
    // An empty prefix matches every path, and "/x/" matches "/x/y" because it ends in a slash.
    if (path.size() == prefix.size() || prefix.empty() || prefix.back() == '/') return true;
    char next = path[prefix.size()];
    // "/cdnx" fails here, while "/cdn/a" and "/cdn?a" pass.
    return next == '/' || next == '?';
}

}  // namespace zor::loopback
