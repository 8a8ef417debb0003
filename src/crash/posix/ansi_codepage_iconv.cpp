// Windows-1251 (the Cyrillic ANSI code page the game runs with) through glibc's iconv.
#include "crash/ansi_codepage.h"

#include <iconv.h>

#include <cerrno>

namespace zor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Converter {
    iconv_t handle = iconv_open("UTF-8", "CP1251");
    ~Converter() {
        if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
    }
    bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

std::string ansiToUtf8(std::string_view bytes) {
    // A fresh descriptor per call: an iconv_t carries state and may not be shared by threads.
    Converter conv;
    std::string out;
    if (!conv.ok()) {
        // No converter: keep ASCII and mark everything else, so nothing invalid escapes.
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out += c;
            else
                out += kReplacement;
        }
        return out;
    }
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t rc = iconv(conv.handle, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // The one byte Windows-1251 leaves undefined (0x98), or anything else refused.
        out += kReplacement;
        ++in;
        --inLeft;
    }
    return out;
}

}  // namespace zor
