// The streaming reader against the library's own parser: the same verdict on every input
// and, when accepted, the same document once the streamed children are put back.
#include "support/json_reassemble.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zor::test::StreamedJson streamed = zor::test::streamAndReassemble(text);
    const nlohmann::json expected = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (streamed.parsed != !expected.is_discarded()) std::abort();
    if (streamed.parsed && (streamed.root != expected || streamed.largestMember != 0)) std::abort();
    return 0;
}
