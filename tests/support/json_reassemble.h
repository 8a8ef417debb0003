// Collects what parseJsonStreaming hands over and puts it back into root["files"], so a
// streamed read can be compared with the library's own parse of the same text.
#pragma once

#include "patcher/json_stream.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zor::test {

struct StreamedJson {
    bool parsed = false;
    nlohmann::json root;
    std::size_t restarts = 0;
    std::size_t largestMember = 0;  // size of root["files"] seen while children arrived
};

inline StreamedJson streamAndReassemble(std::string_view text) {
    using Json = nlohmann::json;
    StreamedJson r;
    std::vector<std::pair<std::string, Json>> children;
    r.parsed = parseJsonStreaming(
        text, "files", r.root,
        [&] {
            ++r.restarts;
            children.clear();
        },
        [&](std::string&& key, Json&& value) {
            if (r.root.is_object() && r.root.contains("files"))
                r.largestMember = std::max(r.largestMember, r.root["files"].size());
            children.emplace_back(std::move(key), std::move(value));
        });
    if (!r.parsed || !r.root.is_object() || !r.root.contains("files")) return r;
    // The streamed member is left behind empty, as an array or an object: its own type says
    // how the children go back, since an element and a member named "" both come with key "".
    Json& files = r.root["files"];
    for (auto& [key, value] : children) {
        if (files.is_array())
            files.push_back(std::move(value));
        else if (files.is_object())
            files[key] = std::move(value);
    }
    return r;
}

}  // namespace zor::test
