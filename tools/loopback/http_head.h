// The text of HTTP/1.1 heads as the loopback server reads and writes them: no OS calls, so
// the server's byte-level faults stay in the server and this part can be read on its own.
#pragma once

#include "loopback_server.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zor::loopback {

// Fields of a request head beyond this many bytes are refused (400).
inline constexpr std::size_t kMaxHead = 64 * 1024;

// The request line and header fields of `head` (everything before the blank line) into
// `request`; false when the request line has no method, target and version.
bool parseRequestHead(std::string_view head, Request& request);

// The status line and header fields of an answer with a body of `bodySize` bytes, ending
// with the blank line.
std::string responseHead(const Response& response, std::uint64_t bodySize, bool closeAfter);

// "/cdn" matches "/cdn", "/cdn/..." and "/cdn?...", not "/cdnx"; "" and "/x/" match by prefix.
bool prefixMatches(std::string_view prefix, std::string_view path);

// ASCII letters compared without case, as header names and tokens are.
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace zor::loopback
