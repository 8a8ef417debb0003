/*
 * Checks the two URL helpers through case tables. encodePath percent-encodes a request path byte
 * by byte. splitBaseUrl cuts a base URL into its origin and a base path with no trailing slash.
 */
#include <gtest/gtest.h>

#include "net/http.h"

namespace zor {
namespace {

// Per the cases, letters, digits, '-', '.', '_', '~' and '/' pass through unchanged. Every other
// byte becomes %XX in uppercase hex, so the UTF-8 letter ф becomes %D1%84, and '%' itself becomes
// %25.
TEST(EncodePath, EncodesEverythingButUnreservedBytes) {
    struct Case {
        const char* path;
        const char* sent;
    } cases[] = {
        {"/cdn/a b/ф.txt", "/cdn/a%20b/%D1%84.txt"},
        {"/api/v1/login", "/api/v1/login"},
        {"/A-Z_a.z~0/9", "/A-Z_a.z~0/9"},
        {"/x?y=1&z", "/x%3Fy%3D1%26z"},  // no query strings: the path is all there is
        {"/100%", "/100%25"},
        {"/a+b\\c", "/a%2Bb%5Cc"},
        {"/\x7f\x80\xff", "/%7F%80%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encodePath(c.path), c.sent) << c.path;
}

// The cases expect all trailing slashes to be dropped, so "/cdn///" becomes "/cdn" and a lone "/"
// becomes an empty base path.
TEST(SplitBaseUrl, CutsOriginAndBasePath) {
    struct Case {
        const char* url;
        const char* origin;
        const char* basePath;
    } cases[] = {
        {"https://cdn.example.test:8443/cdn", "https://cdn.example.test:8443", "/cdn"},
        {"https://h:8443/api/v1/", "https://h:8443", "/api/v1"},
        {"https://h/cdn///", "https://h", "/cdn"},
        {"https://h", "https://h", ""},
        {"https://h/", "https://h", ""},
        {"h:8443/cdn", "h:8443", "/cdn"},  // no scheme: the host starts at the beginning
        {"", "", ""},
    };
    for (const auto& c : cases) {
        BaseUrl split = splitBaseUrl(c.url);
        EXPECT_EQ(split.origin, c.origin) << c.url;
        EXPECT_EQ(split.basePath, c.basePath) << c.url;
    }
}

}  // namespace
}  // namespace zor
