/*
 * Holds the shared half of the temp-folder support: removing a TempDir with all it holds, and
 * whole-file writes and reads. Cleanup reports into an error_code that is then dropped, so the
 * destructor never throws.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zor::test {

namespace fs = std::filesystem;

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make read-only folders; give the owner write access back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close so that a failed flush also fails the test; ASSERT_TRUE only returns
    // from this function, and the calling test goes on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zor::test
