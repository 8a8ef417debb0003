// Reading the two big JSON files (the manifest and the install index) without holding them
// as whole documents: a list of 100,000 files as a document costs several times the text in
// small allocations, and building and freeing it was most of a quick check's time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zor {

// Parses `text` as nlohmann::json::parse would (same values, last of duplicate keys wins),
// except for the root object's member named `member`: when its value is an array or an
// object, each element (key "") or member is handed to `item` as soon as it is complete and
// is not kept, so root[member] stays an empty array or object. `restart` is called each time
// the member's key is met, since a later duplicate replaces what came before.
// False when the text is not JSON.
bool parseJsonStreaming(std::string_view text, std::string_view member, nlohmann::json& root,
                        const std::function<void()>& restart,
                        const std::function<void(std::string&& key, nlohmann::json&& value)>& item);

}  // namespace zor
