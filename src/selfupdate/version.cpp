#include "selfupdate/selfupdate.h"

#include <cstdint>
#include <limits>

namespace zor {

namespace {

// One component read the way strtol reads base 10 where long has 32 bits: leading blanks,
// an optional sign, the leading digits; no digits gives 0, overflow is clamped.
std::int64_t componentValue(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kMax + 1) value = kMax + 1;  // enough to clamp either sign
    }
    value = negative ? -value : value;
    return value > kMax ? kMax : value < kMin ? kMin : value;
}

// Takes the next "."-separated component off the front of `rest`; empty once it runs out.
std::string_view nextComponent(std::string_view& rest, bool& exhausted) {
    if (exhausted) return {};
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
        exhausted = true;
        rest = {};
    } else {
        rest.remove_prefix(dot + 1);
    }
    return part;
}

}  // namespace

bool isNewerVersion(std::string_view a, std::string_view b) {
    bool aDone = false, bDone = false;
    for (int position = 0; position < 4; ++position) {
        std::int64_t x = componentValue(nextComponent(a, aDone));
        std::int64_t y = componentValue(nextComponent(b, bDone));
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace zor
