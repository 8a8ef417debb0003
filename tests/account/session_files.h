// A session file the client must refuse, for the session store's tests on both systems.
#pragma once

#include "account/api_client.h"
#include "account/session_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zor::test {

inline const std::string kToken(43, 'T');

// Each (name, content) as the session file leaves a new client signed out and the file as it
// was.
inline void expectNoSessionFrom(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        writeFile(sessionFilePath(), content);
        ApiClient client("https://127.0.0.1:1/api/v1", "");
        EXPECT_FALSE(client.loadSession());
        EXPECT_FALSE(client.signedIn());
        EXPECT_EQ(readFile(sessionFilePath()), content);
    }
}

}  // namespace zor::test
