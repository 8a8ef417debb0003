// The curl backend's own result codes turned into the launcher's texts: the five network
// failures by name, anything else as context + " (" + code + ")".
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace zor {

std::string describeCurlError(std::string_view context, CURLcode code);

}  // namespace zor
