/*
 * Runs fetchSigned against a loopback server that serves the document at /doc and its signature at
 * /doc.sig from scripted answer lists. Each case gets a fresh server and a retry rule of three
 * attempts with no real sleeping. The test then checks four things: the reply's status and body,
 * the refusal text, the error text, and how many requests reached each route. The counts show when
 * a failure is retried, when the signature is never asked for, and that a cancelled call sends
 * nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "net/release_signature.h"
#include "scripted.h"
#include "signing/test_signer.h"

namespace zor {
namespace {

using loopback::Request;
using loopback::Response;
using test::withBody;

// Answers in turn; the last one repeats.
loopback::Handler inTurn(std::vector<Response> answers) {
    // The counter sits behind a shared_ptr, so every copy of the returned handler moves through
    // the same list. Being atomic, it also stays consistent if requests arrive at the same time.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [answers = std::move(answers), next](const Request&) {
        // fetch_add returns the old count, and min clamps it to the last index. For {e503, e500,
        // good}, requests 0, 1 and 2 get e503, e500 and good, and every later request gets good
        // again.
        return answers[std::min(next->fetch_add(1), answers.size() - 1)];
    };
}

TEST(FetchSigned, DocumentThenSignatureThenTheCheck) {
    const std::string doc = R"({"version":"2.0"})";
    const std::string key = test::releaseKeyOf(test::kTrustedKey);
    const Response good = withBody(200, doc);
    const Response signature = withBody(200, test::signWith(test::kTrustedKey, doc));
    const Response otherKey = withBody(200, test::signWith(test::kOtherKey, doc));
    const Response otherDoc = withBody(200, test::signWith(test::kTrustedKey, doc + " "));
    const Response e404 = withBody(404, "");
    const Response e500 = withBody(500, "");
    const Response e503 = withBody(503, "");

    // One row of the table: the inputs to fetchSigned and the scripted answers, followed by the
    // expected reply status, refusal text and request count per route.
    struct Case {
        const char* name;
        std::string key;
        bool notFoundEnds;
        bool cancelled;  // before the call
        std::vector<Response> docAnswers;
        std::vector<Response> sigAnswers;
        int status;
        std::string refusal;
        std::size_t docRequests;
        std::size_t sigRequests;
    };
    // With attempts = 3, a route whose answer never turns good is asked exactly three times. A 404
    // for the document is retried unless notFoundEnds is set. A 404 for the signature is asked
    // once and becomes a refusal with status 200.
    const Case cases[] = {
        {"without a key the document alone", "", false, false, {good}, {signature}, 200, "", 1, 0},
        {"signed", key, false, false, {good}, {signature}, 200, "", 1, 1},
        {"the document is tried until it comes",
         key,
         false,
         false,
         {e503, e500, good},
         {signature},
         200,
         "",
         3,
         1},
        {"the document never comes", key, false, false, {e503}, {signature}, 503, "", 3, 0},
        {"a missing document is tried again",
         key,
         false,
         false,
         {e404},
         {signature},
         404,
         "",
         3,
         0},
        {"or not, when a 404 is an answer", key, true, false, {e404}, {signature}, 404, "", 1, 0},
        {"the signature is tried until it comes",
         key,
         false,
         false,
         {good},
         {e500, signature},
         200,
         "",
         1,
         2},
        {"a missing signature is not tried again",
         key,
         false,
         false,
         {good},
         {e404},
         200,
         kSignatureMissingText,
         1,
         1},
        {"the signature never comes",
         key,
         false,
         false,
         {good},
         {e503},
         200,
         "подпись обновления недоступна (HTTP 503)",
         1,
         3},
        {"signed with another key",
         key,
         false,
         false,
         {good},
         {otherKey},
         200,
         kSignatureMismatchText,
         1,
         1},
        {"the signature of another document",
         key,
         false,
         false,
         {good},
         {otherDoc},
         200,
         kSignatureMismatchText,
         1,
         1},
        {"a key that is none",
         "bm90IGEga2V5",
         false,
         false,
         {good},
         {signature},
         200,
         kBadReleaseKeyText,
         1,
         1},
        {"cancelled before the call", key, false, true, {good}, {signature}, 0, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case, so requests() holds only this case's traffic.
        loopback::Server server;
        server.route("/doc", inTurn(c.docAnswers));
        server.route("/doc.sig", inTurn(c.sigAnswers));
        Http http(server.origin(), server.pin());
        std::atomic<bool> cancel{c.cancelled};
        RetryRule rule;
        rule.attempts = 3;
        rule.cancel = &cancel;
        // A no-op sleep, so the retries in a case run back to back.
        rule.sleep = [](std::chrono::milliseconds) {};

        // An empty key skips the signature fetch altogether, as the first case expects zero
        // requests to /doc.sig.
        const SignedDocument got = fetchSigned(http, "/doc", c.key, rule, c.notFoundEnds);
        EXPECT_EQ(got.reply.status, c.status);
        // The body is compared against the document only for 200. The failing answers used here
        // all carry empty bodies.
        EXPECT_EQ(got.reply.body, c.status == 200 ? doc : "");
        EXPECT_EQ(got.refusal, c.refusal);
        // Only a call cancelled before it starts is expected to carry the error text. Every other
        // case expects none.
        EXPECT_EQ(got.reply.error, c.cancelled ? "отменено" : "");
        std::size_t docRequests = 0;
        std::size_t sigRequests = 0;
        // Every request that is not for /doc.sig counts toward the document.
        for (const Request& request : server.requests())
            ++(request.target == "/doc.sig" ? sigRequests : docRequests);
        EXPECT_EQ(docRequests, c.docRequests);
        EXPECT_EQ(sigRequests, c.sigRequests);
    }
}

}  // namespace
}  // namespace zor
