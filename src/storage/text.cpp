/*
 * Converts between UTF-8, UTF-16 and native paths with one strict decoder and one encoder, so an
 * invalid sequence or an unpaired surrogate becomes U+FFFD instead of failing. decodeUtf8 drives
 * both utf8ToUtf16 and isValidUtf8, and appendUtf8 serves utf16ToUtf8. The path pair picks plain
 * byte copying or the UTF-16 route at compile time from the size of the path's character type. The
 * remaining helpers work on bytes only.
 */
#include "storage/text.h"

namespace zor {

namespace fs = std::filesystem;

std::string folderOfPath(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/");
    // With no separator the text comes back whole, e.g. "a.txt" stays "a.txt", while "C:\x" gives
    // "C:".
    if (cut == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, cut));
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in 1 to 4 bytes, e.g. U+00E9 becomes C3 A9; the callers here pass nothing
// above U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one strict UTF-8 sequence at text[i] into `cp` and steps over it. An invalid one
// (overlong, a surrogate, above U+10FFFF or cut short) gives false and steps over one byte.
bool decodeUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
    const std::size_t at = i++;
    auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) {
        cp = b0;
        return true;
    }
    // Lead bytes C0, C1 and F5 to FF get length 0 and are rejected; starting the two-byte range at
    // C2 already rules out two-byte overlong forms.
    std::size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                      : b0 >= 0xE0 && b0 <= 0xEF ? 3
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                 : 0;
    if (len == 0 || at + len > text.size()) return false;
    // The lead byte keeps its low 7 - len bits, e.g. 3 bits for a four-byte lead.
    char32_t value = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) return false;
        value = (value << 6) | (b & 0x3F);
    }
    bool overlong = (len == 3 && value < 0x800) || (len == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    // Only here does i move past the whole sequence. Every false return has moved it by just one
    // byte, so a bad byte is replaced alone and decoding picks up again at the next byte.
    i = at + len;
    cp = value;
    return true;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kReplacement;  // unpaired surrogate
        }
        appendUtf8(out, u);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!decodeUtf8(text, i, cp)) cp = kReplacement;
        // Code points above U+FFFF are split back into a high and a low surrogate.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// Both branches compile everywhere; the path's unit size picks the one that runs.
std::string pathToUtf8(const fs::path& path) {
    const fs::path::string_type& units = path.native();
    if constexpr (sizeof(fs::path::value_type) == 1) {
        return std::string(units.begin(), units.end());
    } else {
        return utf16ToUtf8(std::u16string(units.begin(), units.end()));
    }
}

fs::path utf8ToPath(std::string_view text) {
    if constexpr (sizeof(fs::path::value_type) == 1) {
        return fs::path::string_type(text.begin(), text.end());
    } else {
        const std::u16string units = utf8ToUtf16(text);
        return fs::path::string_type(units.begin(), units.end());
    }
}

bool isValidUtf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();)
        if (!decodeUtf8(text, i, cp)) return false;
    return true;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace zor
