// The split of a part file into four ranges, kept in a small plan file so an interrupted
// download resumes each range where it stopped.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor {

inline constexpr int kPartRanges = 4;

// Five offsets o0 ≤ … ≤ o4 = size; range k covers [o_k, o_k+1).
using PartPlan = std::array<std::uint64_t, kPartRanges + 1>;

// Ranges of equal length from `start` to `size`.
PartPlan makePartPlan(std::uint64_t start, std::uint64_t size);
// "0 250 500 750 1000 ": each offset followed by one blank.
std::string formatPartPlan(const PartPlan& plan);
// Every run of digits is a number; valid when there is one, the first is 0 and none
// decreases. Nothing when the text is not a valid plan.
std::optional<std::vector<std::uint64_t>> parsePlanNumbers(std::string_view text);
// A stored plan is reused only when valid, of five numbers, ending at `size`.
std::optional<PartPlan> reusablePlan(std::string_view text, std::uint64_t size);

// The file of range k: the part file "part-n.part" itself for range 0, "part-n.part.k"
// beside it for k = 1, 2, 3; and the plan "part-n.segs".
std::filesystem::path rangeFileOf(const std::filesystem::path& partFile, int k);
std::filesystem::path planFileOf(const std::filesystem::path& partFile);
// The most bytes range k's file may hold; one that holds more is fetched again. Range 0's
// file also holds the bytes before o0 (a plan drawn over a leftover part file).
std::uint64_t rangeFileLimit(const PartPlan& plan, int k);

}  // namespace zor
