// Collects what parseJsonStreaming hands over and puts it back into root["files"], so a
// streamed read can be compared with the library's own parse of the same text.
#pragma once

#include "patcher/json_stream.h"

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
    Json children;
    r.parsed = parseJsonStreaming(
        text, "files", r.root,
        [&] {
            ++r.restarts;
            children = Json();
        },
        [&](std::string&& key, Json&& value) {
            if (r.root.is_object() && r.root.contains("files"))
                r.largestMember = std::max(r.largestMember, r.root["files"].size());
            if (key.empty()) {
                if (children.is_null()) children = Json::array();
                children.push_back(std::move(value));
            } else {
                if (children.is_null()) children = Json::object();
                children[key] = std::move(value);
            }
        });
    if (r.parsed && r.root.is_object() && r.root.contains("files") && !children.is_null())
        r.root["files"] = std::move(children);
    return r;
}

}  // namespace zor::test
