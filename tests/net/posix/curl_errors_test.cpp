/*
 * Checks how curl result codes become the user-facing error texts. Codes in a fixed table map to
 * set texts, and any other code gets the caller's step text followed by its number in parentheses.
 * The second test sends a real request to a loopback server that answers with bytes that are not
 * HTTP, to see the text that reaches the reply through Http.
 */
#include "net/posix/curl_errors.h"

#include "net/http.h"
#include "net/scripted.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(CurlErrors, NetworkFailuresByNameOthersWithTheirCode) {
    // The context "обрыв связи" appears only in the last two expected texts, because only codes
    // outside the table keep it.
    const std::pair<CURLcode, std::string> cases[] = {
        {CURLE_OPERATION_TIMEDOUT, "сервер не отвечает (таймаут)"},
        {CURLE_COULDNT_RESOLVE_HOST, "адрес сервера не найден"},
        {CURLE_COULDNT_RESOLVE_PROXY, "адрес сервера не найден"},
        {CURLE_COULDNT_CONNECT, "не удаётся подключиться к серверу"},
        {CURLE_RECV_ERROR, "соединение оборвалось"},
        {CURLE_SEND_ERROR, "соединение оборвалось"},
        {CURLE_GOT_NOTHING, "соединение оборвалось"},
        {CURLE_SSL_CONNECT_ERROR, "ошибка защищённого соединения"},
        {CURLE_PEER_FAILED_VERIFICATION, "ошибка защищённого соединения"},
        // The context names the step only for codes outside the table.
        {CURLE_WRITE_ERROR, "обрыв связи (23)"},
        {CURLE_OUT_OF_MEMORY, "обрыв связи (27)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(describeCurlError("обрыв связи", code), text) << code;
}

// A raw answer with no status line makes curl fail with code 1, which is outside the table, so the
// GET's own step text is used with that number.
TEST(CurlErrors, AnAnswerThatIsNotHttpGivesCurlsCode) {
    loopback::Server server;
    loopback::Response garbage;
    garbage.raw = "garbage\r\n\r\n";
    server.route("/garbage", test::answer(garbage));
    Http http(server.origin(), server.pin());
    HttpReply reply = http.get("/garbage");
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, "сервер не ответил (1)");  // CURLE_UNSUPPORTED_PROTOCOL
}

}  // namespace
}  // namespace zor
