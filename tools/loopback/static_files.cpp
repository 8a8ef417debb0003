// Static files for the loopback server, with single byte ranges as content servers answer.
#include <cstdlib>
#include <system_error>

#include "loopback_server.h"

namespace zor::loopback {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded path without its query; false for a broken escape or a NUL byte.
bool decodePath(std::string_view target, std::string& out) {
    // Everything from the first literal '?' is dropped before decoding, so an encoded %3F stays
    // part of the path.
    target = target.substr(0, target.find('?'));
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            // Needs two characters after '%', so "a%4" is refused. "%2F" decodes to '/', which
            // fileBelow then treats as a separator.
            if (i + 2 >= target.size()) return false;
            int high = hexValue(target[i + 1]);
            int low = hexValue(target[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Checked after decoding, so "%00" is refused as well as a raw NUL.
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

// The file below `root` that `path` names, or empty when it would leave the root.
std::filesystem::path fileBelow(const std::filesystem::path& root, std::string_view path) {
    // Splits on '/' and skips empty and "." segments. A ".." segment, or a backslash anywhere in a
    // segment, rejects the whole path, so "/a/../b" yields empty. A path with no real segment,
    // such as "/", also yields empty and ends in a 404.
    std::filesystem::path result = root;
    std::size_t start = 0;
    bool any = false;
    // The "<=" lets a last segment without a trailing slash be handled. After that segment, start
    // becomes size plus one and the loop ends.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find('\\') != std::string_view::npos) return {};
        result /= std::string(part);
        any = true;
    }
    return any ? result : std::filesystem::path();
}

// At most 19 digits keeps the value below 10^19, under the uint64 limit of about 1.8×10^19, so the
// accumulation cannot overflow.
bool parseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

enum class RangeKind { None, Satisfiable, Unsatisfiable };

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else is ignored (whole file).
RangeKind parseRange(std::string_view header, std::uint64_t size, std::uint64_t& first,
                     std::uint64_t& last) {
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return RangeKind::None;
    std::string_view spec = header.substr(kUnit.size());
    std::size_t dash = spec.find('-');
    // A missing dash or several ranges (any comma) fall back to serving the whole file.
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
        return RangeKind::None;
    }
    std::string_view from = spec.substr(0, dash);
    std::string_view to = spec.substr(dash + 1);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    // Suffix form: the last n bytes. For a 1000-byte file, "bytes=-100" gives 900–999, and an n of
    // 1000 or more gives 0–999. An n of 0, or an empty file, is unsatisfiable.
    if (from.empty()) {
        if (!parseNumber(to, b)) return RangeKind::None;
        if (b == 0 || size == 0) return RangeKind::Unsatisfiable;
        first = b >= size ? 0 : size - b;
        last = size - 1;
        return RangeKind::Satisfiable;
    }
    if (!parseNumber(from, a)) return RangeKind::None;
    // An open end runs to the last byte. A non-numeric end, or a reversed range such as "5-2", is
    // ignored rather than refused.
    if (to.empty()) {
        b = size == 0 ? 0 : size - 1;
    } else if (!parseNumber(to, b) || b < a) {
        return RangeKind::None;
    }
    // A start at or past the end is unsatisfiable, for example "bytes=1000-" on a 1000-byte file.
    // An end beyond the file is clipped, so "0-5000" gives 0–999.
    if (a >= size) return RangeKind::Unsatisfiable;
    first = a;
    last = b >= size ? size - 1 : b;
    return RangeKind::Satisfiable;
}

}  // namespace

Handler staticFiles(std::filesystem::path root) {
    // The handler looks files up by request.rest below root. Only GET and HEAD are served.
    return [root = std::move(root)](const Request& request) {
        Response response;
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.headers.emplace_back("Allow", "GET, HEAD");
            return response;
        }
        std::string path;
        std::filesystem::path file;
        std::error_code error;
        // A broken escape or a path leaving root keeps file empty. That ends in the same 404 as a
        // missing file.
        if (decodePath(request.rest, path)) file = fileBelow(root, path);
        if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
            response.status = 404;
            return response;
        }
        std::uint64_t size = std::filesystem::file_size(file, error);
        if (error) {
            response.status = 404;
            return response;
        }
        response.headers.emplace_back("Accept-Ranges", "bytes");
        response.headers.emplace_back("Content-Type", file.extension() == ".json"
                                                          ? "application/json"
                                                          : "application/octet-stream");
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        // An absent Range header gives an empty string, which parseRange reports as None.
        switch (parseRange(request.header("Range"), size, first, last)) {
        case RangeKind::Unsatisfiable:
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return response;
        case RangeKind::Satisfiable:
            response.status = 206;
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                               std::to_string(last) + "/" +
                                                               std::to_string(size));
            // The body is named by file, offset and length rather than read here. For example,
            // range 900–999 sets offset 900 and length 100.
            response.file = file;
            response.fileOffset = first;
            response.fileLength = last - first + 1;
            return response;
        case RangeKind::None: break;
        }
        response.file = file;
        response.fileLength = size;
        return response;
    };
}

}  // namespace zor::loopback
