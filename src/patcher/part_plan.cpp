/*
 * Splits a part download into four byte ranges and keeps their five offsets as plain text in a
 * .segs plan file. A stored plan is accepted again only when its numbers are ordered and end at
 * the expected size. It also names the range and plan files beside the part file.
 */
#include "patcher/part_plan.h"

#include "storage/text.h"

namespace zor {

namespace fs = std::filesystem;

PartPlan makePartPlan(std::uint64_t start, std::uint64_t size) {
    PartPlan plan{};
    const std::uint64_t span = size - start;
    // Split the span before multiplying: start + k × span / 4 must not overflow.
    for (std::uint64_t k = 0; k < 5; ++k) plan[k] = start + (span / 4) * k + (span % 4) * k / 4;
    return plan;
}

std::string formatPartPlan(const PartPlan& plan) {
    std::string text;
    for (std::uint64_t offset : plan) text += std::to_string(offset) + " ";
    return text;
}

std::optional<std::vector<std::uint64_t>> parsePlanNumbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    bool inNumber = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (!inNumber) numbers.push_back(0);
            inNumber = true;
            numbers.back() = numbers.back() * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            inNumber = false;
        }
    }
    if (numbers.empty() || numbers.front() != 0) return std::nullopt;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] < numbers[i - 1]) return std::nullopt;
    return numbers;
}

std::optional<PartPlan> reusablePlan(std::string_view text, std::uint64_t size) {
    auto numbers = parsePlanNumbers(text);
    if (!numbers || numbers->size() != 5 || numbers->back() != size) return std::nullopt;
    PartPlan plan{};
    for (std::size_t k = 0; k < 5; ++k) plan[k] = (*numbers)[k];
    return plan;
}

fs::path rangeFileOf(const fs::path& partFile, int k) {
    if (k == 0) return partFile;
    fs::path name = partFile;
    name += "." + std::to_string(k);
    return name;
}

fs::path planFileOf(const fs::path& partFile) {
    std::string name = pathToUtf8(partFile.filename());
    // Names from partFileOf end in ".part"; a name shorter than five characters is kept whole.
    if (name.size() >= 5) name.resize(name.size() - 5);  // drop ".part"
    return partFile.parent_path() / utf8ToPath(name + ".segs");
}

std::uint64_t rangeFileLimit(const PartPlan& plan, int k) {
    // With plan 0 2 5 7 10 the limits are 2, 3, 2 and 3 bytes for ranges 0 to 3.
    return k == 0 ? plan[1] : plan[k + 1] - plan[k];
}

}  // namespace zor
