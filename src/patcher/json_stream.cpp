/*
 * A SAX handler builds the same document as nlohmann's parser, keeping a stack of pointers to open
 * containers and a slot for the value after each object key. When the root-level key named by
 * `member` is followed by an array or object, streamDepth_ records that container's stack size.
 * Each child at that depth is then built in child_ and passed to the item callback once complete,
 * instead of being placed in the document. So that container stays empty, while everything else
 * lands in root as usual.
 */
#include "patcher/json_stream.h"

#include <vector>

namespace zor {

namespace {

using Json = nlohmann::json;

// A SAX handler that builds the document like the library's own parser, with the children
// of the streamed member built one at a time in `child_` and handed over.
class StreamingBuilder {
public:
    StreamingBuilder(Json& root, std::string_view member, const std::function<void()>& restart,
                     const std::function<void(std::string&&, Json&&)>& item)
        : root_(root), member_(member), restart_(restart), item_(item) {}

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
    bool string(std::string& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // At the streamed depth a key names a child, so it is kept for the handover rather than
        // inserted.
        if (streamDepth_ != 0 && stack_.size() == streamDepth_) {
            childKey_ = std::move(k);
            return true;
        }
        // Only a key directly in the root object matches, and restart runs for every duplicate of
        // it.
        if (stack_.size() == 1 && k == member_) {
            memberNext_ = true;
            restart_();
        }
        // operator[] inserts or overwrites, so a duplicate key's last value wins; slot_ is filled
        // by the next value or container.
        slot_ = &(*stack_.back())[std::move(k)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // A complete scalar: a streamed child, or a value placed in the document.
    bool value(Json&& v) {
        // A scalar child goes straight to the callback; array children get key "" because
        // childKey_ is never set for them.
        if (streamDepth_ != 0 && stack_.size() == streamDepth_) {
            item_(takeChildKey(), std::move(v));
            return true;
        }
        // The member's value turned out scalar, so it is kept in the document and nothing is
        // streamed.
        memberNext_ = false;
        place(std::move(v));
        return true;
    }

    bool open(Json::value_t type) {
        if (streamDepth_ != 0 && stack_.size() == streamDepth_) {
            // A container child is built detached in child_; its own contents go through place,
            // since the stack is then deeper than streamDepth_.
            child_ = Json(type);
            stack_.push_back(&child_);
            return true;
        }
        Json* container = place(Json(type));
        stack_.push_back(container);
        if (memberNext_) {
            memberNext_ = false;
            // For example, the root object makes the stack size 1, and the member's object makes
            // it 2, so children of that object are seen at size 2.
            streamDepth_ = stack_.size();
        }
        return true;
    }

    bool close() {
        // Closing the streamed container itself ends streaming, so the check below cannot fire for
        // it.
        if (stack_.size() == streamDepth_) streamDepth_ = 0;
        stack_.pop_back();
        // Closing a container child brings the stack back to streamDepth_: with [root, files,
        // child], popping leaves size 2, and the finished child is handed over.
        if (streamDepth_ != 0 && stack_.size() == streamDepth_)
            item_(takeChildKey(), std::move(child_));
        return true;
    }

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    std::string takeChildKey() {
        std::string k = std::move(childKey_);
        childKey_.clear();
        return k;
    }

    Json& root_;
    std::string_view member_;
    const std::function<void()>& restart_;
    const std::function<void(std::string&&, Json&&)>& item_;
    std::vector<Json*> stack_;     // the open containers, innermost last
    Json* slot_ = nullptr;         // where the value after an object key goes
    bool memberNext_ = false;      // the key just read is the streamed member's
    std::size_t streamDepth_ = 0;  // stack size while the streamed container is open, else 0
    Json child_;
    std::string childKey_;
};

}  // namespace

bool parseJsonStreaming(std::string_view text, std::string_view member, Json& root,
                        const std::function<void()>& restart,
                        const std::function<void(std::string&&, Json&&)>& item) {
    // Reset first, so nothing from earlier content survives into this parse.
    root = Json();
    StreamingBuilder builder(root, member, restart, item);
    try {
        // Returns false when parse_error stops the parse; exceptions, including any thrown by the
        // callbacks, also give false.
        return Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (...) {
        return false;
    }
}

}  // namespace zor
