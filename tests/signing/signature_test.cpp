// The signature and key encodings and their check, on every system: signatures made by
// OpenSSL's command line (tests/data/signing) and by the test signer verify; everything
// malformed is refused by the decoders before any crypto sees it.
#include "net/release_signature.h"
#include "platform/signature.h"
#include "signing/test_signer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

namespace fs = std::filesystem;
using platform::decodeBase64;
using platform::parseDerSignature;
using platform::parsePublicKeyText;

fs::path dataFile(const char* name) { return fs::path(ZOR_TEST_DATA_DIR) / "signing" / name; }

platform::EcPublicKey keyOf(const test::TestKey& key) {
    return *parsePublicKeyText(test::releaseKeyOf(key));
}

TEST(Signature, WhatTheOpenSslCommandLineSignedVerifies) {
    // public.pem from `openssl pkey -pubout`, the .sig from `openssl dgst -sha256 -sign`.
    const std::string document = test::readFile(dataFile("manifest.json"));
    const std::string der = test::readFile(dataFile("manifest.json.sig"));
    const auto key = parsePublicKeyText(test::readFile(dataFile("public.pem")));
    ASSERT_TRUE(key);
    const auto signature = parseDerSignature(der);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(platform::verifyEcdsaP256(*key, document, *signature));

    std::string changed = document;
    changed[10] ^= 1;
    EXPECT_FALSE(platform::verifyEcdsaP256(*key, changed, *signature));
    EXPECT_FALSE(platform::verifyEcdsaP256(*key, document + " ", *signature));
    EXPECT_FALSE(platform::verifyEcdsaP256(keyOf(test::kTrustedKey), document, *signature));
}

TEST(Signature, TheTestSignerMakesWhatTheVerifierTakes) {
    for (const std::string& document :
         {std::string(), std::string("x"), std::string(100000, 'm')}) {
        const auto signature = parseDerSignature(test::signWith(test::kTrustedKey, document));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(platform::verifyEcdsaP256(keyOf(test::kTrustedKey), document, *signature));
        EXPECT_FALSE(platform::verifyEcdsaP256(keyOf(test::kOtherKey), document, *signature));
    }
}

TEST(Signature, ValuesOutsideTheGroupOrPointsOffTheCurveNeverVerify) {
    const std::string document = "manifest";
    auto signature = *parseDerSignature(test::signWith(test::kTrustedKey, document));
    const auto key = keyOf(test::kTrustedKey);
    ASSERT_TRUE(platform::verifyEcdsaP256(key, document, signature));

    auto allOnes = signature;
    std::fill(allOnes.begin() + 32, allOnes.end(), 0xff);  // s above the group order
    EXPECT_FALSE(platform::verifyEcdsaP256(key, document, allOnes));
    auto swapped = signature;
    std::swap_ranges(swapped.begin(), swapped.begin() + 32, swapped.begin() + 32);
    EXPECT_FALSE(platform::verifyEcdsaP256(key, document, swapped));
    auto offCurve = key;
    offCurve[64] ^= 1;  // Y no longer matches X
    EXPECT_FALSE(platform::verifyEcdsaP256(offCurve, document, signature));
}

TEST(Signature, KeysArePointsOnTheCurve) {
    const std::string p = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
    const std::string pPlusOne = "ffffffff00000001000000000000000000000001000000000000000000000000";
    const std::string zero(64, '0'), one = std::string(63, '0') + "1";
    // (0, y0) and (x1, 1) lie on the curve; shifted by p they still solve its equation mod p.
    const std::string y0 = "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4";
    const std::string x1 = "09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c";
    std::string flipped = test::kTrustedKey.publicHex;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string point;
        bool onCurve;
    } cases[] = {
        {"trusted key", test::kTrustedKey.publicHex, true},
        {"other key", test::kOtherKey.publicHex, true},
        {"x = 0", "04" + zero + y0, true},
        {"y = 1", "04" + x1 + one, true},
        {"last byte of y changed", flipped, false},
        {"x + p", "04" + p + y0, false},
        {"y + p", "04" + x1 + pPlusOne, false},
        {"x = p, y = p", "04" + p + p, false},
        {"zero point", "04" + zero + zero, false},
        {"all ones", "04" + std::string(128, 'f'), false},
    };
    const std::string document = "manifest";
    const auto signature = *parseDerSignature(test::signWith(test::kTrustedKey, document));
    for (const Case& c : cases) {
        platform::EcPublicKey point;
        const std::string raw = test::fromHex(c.point);
        std::copy(raw.begin(), raw.end(), point.begin());
        EXPECT_EQ(platform::isP256Point(point), c.onCurve) << c.name;
        const std::string text = test::releaseKeyOf({"", c.point.c_str()});
        EXPECT_EQ(parsePublicKeyText(text).has_value(), c.onCurve) << c.name;
        EXPECT_EQ(platform::parsePublicKeyDer(*decodeBase64(text)).has_value(), c.onCurve)
            << c.name;
        if (!c.onCurve) {
            EXPECT_FALSE(platform::verifyEcdsaP256(point, document, signature)) << c.name;
            EXPECT_EQ(checkSignature(text, document,
                                     {200, test::signWith(test::kTrustedKey, document), {}}),
                      kBadReleaseKeyText)
                << c.name;
        }
    }

    // The point at infinity as its one-byte encoding, in an otherwise well-formed key.
    std::string infinity = *decodeBase64(test::releaseKeyOf(test::kTrustedKey));
    infinity.resize(27);
    infinity[1] = 0x19;
    infinity[24] = 0x02;
    infinity[26] = 0x00;
    EXPECT_FALSE(platform::parsePublicKeyDer(infinity));
    EXPECT_FALSE(parsePublicKeyText(platform::encodeBase64(infinity)));
}

TEST(Signature, DerDecoderTakesOnlyTheCanonicalForm) {
    const std::string r32(32, '\x11'), high(32, '\x91');
    auto integer = [](const std::string& bytes) {
        return std::string{'\x02', static_cast<char>(bytes.size())} + bytes;
    };
    auto sequence = [](const std::string& body) {
        return std::string{'\x30', static_cast<char>(body.size())} + body;
    };
    const std::string good = sequence(integer(r32) + integer(std::string(1, '\0') + high));
    const auto parsed = parseDerSignature(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::string(parsed->begin(), parsed->begin() + 32), r32);
    EXPECT_EQ(std::string(parsed->begin() + 32, parsed->end()), high);
    // Short integers are right-aligned.
    const auto small = parseDerSignature(sequence(integer("\x05") + integer("\x7f")));
    ASSERT_TRUE(small);
    EXPECT_EQ((*small)[31], 5);
    EXPECT_EQ((*small)[0], 0);
    EXPECT_EQ((*small)[63], 0x7f);

    struct Case {
        const char* name;
        std::string der;
    } cases[] = {
        {"empty", ""},
        {"no sequence tag", "\x31" + good.substr(1)},
        {"length one too long",
         std::string{'\x30', static_cast<char>(good.size() - 1)} + good.substr(2)},
        {"length one too short",
         std::string{'\x30', static_cast<char>(good.size() - 3)} + good.substr(2)},
        {"long-form length",
         std::string{'\x30', '\x81', static_cast<char>(good.size() - 2)} + good.substr(2)},
        {"a byte after it", good + '\0'},
        {"cut short", good.substr(0, good.size() - 1)},
        {"one integer", sequence(integer(r32))},
        {"three integers", sequence(integer(r32) + integer(r32) + integer("\x01"))},
        {"integer tag wrong", sequence("\x03\x20" + r32 + integer(r32))},
        {"zero r", sequence(integer(std::string(1, '\0')) + integer(r32))},
        {"empty integer", sequence(std::string("\x02\x00", 2) + integer(r32))},
        {"negative s", sequence(integer(r32) + integer(high))},
        {"needless leading zero", sequence(integer(std::string(1, '\0') + r32) + integer(r32))},
        {"33 bytes of value", sequence(integer(std::string(1, '\x01') + r32) + integer(r32))},
        {"34-byte integer", sequence(integer(std::string(2, '\0') + high) + integer(r32))},
        {"integer longer than the rest", sequence(std::string("\x02\x40", 2) + r32)},
        {"73 bytes", sequence(integer(std::string(1, '\0') + high) +
                              integer(std::string(1, '\0') + high) + "\x05\x00")},
        {"raw r||s", r32 + r32},
        {"base64 text", "MEUCIQ" + r32},
    };
    for (const Case& c : cases) EXPECT_FALSE(parseDerSignature(c.der)) << c.name;
}

TEST(Signature, KeyTextsAreBase64OrPemOfOneP256Key) {
    const std::string base64 = test::releaseKeyOf(test::kTrustedKey);
    const std::string body1 = base64.substr(0, 64), body2 = base64.substr(64);
    const std::string pem =
        "-----BEGIN PUBLIC KEY-----\n" + body1 + "\n" + body2 + "\n-----END PUBLIC KEY-----\n";
    const auto expected = keyOf(test::kTrustedKey);
    for (const std::string& text :
         {base64, pem, pem.substr(0, pem.size() - 1),
          "-----BEGIN PUBLIC KEY-----\r\n" + body1 + "\r\n" + body2 +
              "\r\n-----END PUBLIC KEY-----\r\n",
          "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n-----END PUBLIC KEY-----\n"}) {
        const auto key = parsePublicKeyText(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(*key, expected);
    }

    const std::string der = *decodeBase64(base64);
    // Another curve (secp384r1's OID in place of prime256v1's), and a compressed point.
    std::string p384 = der;
    p384[22] = 0x22;
    std::string compressed = der;
    compressed[26] = 0x02;
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a byte short", platform::encodeBase64(der.substr(0, der.size() - 1))},
        {"a byte over", platform::encodeBase64(der + '\0')},
        {"another curve", platform::encodeBase64(p384)},
        {"compressed point", platform::encodeBase64(compressed)},
        {"blank inside", base64.substr(0, 40) + " " + base64.substr(40)},
        {"line end after", base64 + "\n"},
        {"no footer", "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n"},
        {"private key header",
         "-----BEGIN PRIVATE KEY-----\n" + base64 + "\n-----END PRIVATE KEY-----\n"},
        {"text after the footer", pem + "x\n"},
        {"text after the header",
         "-----BEGIN PUBLIC KEY-----x\n" + base64 + "\n-----END PUBLIC KEY-----\n"},
        {"empty line inside",
         "-----BEGIN PUBLIC KEY-----\n\n" + base64 + "\n-----END PUBLIC KEY-----\n"},
        {"pin hex", std::string(64, 'a')},
        {"very long", std::string(100000, 'A')},
    };
    for (const Case& c : cases) EXPECT_FALSE(parsePublicKeyText(c.text)) << c.name;
}

TEST(Signature, Base64IsStrict) {
    for (const std::string& bytes :
         {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
          std::string("foob"), std::string("\xff\x00\xfe", 3)}) {
        const auto back = decodeBase64(platform::encodeBase64(bytes));
        ASSERT_TRUE(back) << bytes;
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(platform::encodeBase64("foob"), "Zm9vYg==");
    for (const char* text : {"Zm9vYg=", "Zm9vYg", "Zm9vYh==", "Zm9vYmE=Zm9v",
                             "Zm=vYg==", "Zm9v\nYg==", "Zm9vY===", "Zm9-Yg==", "====", "Zm9vYmF="})
        EXPECT_FALSE(decodeBase64(text)) << text;
}

TEST(Signature, CheckGivesOneTextPerFault) {
    const std::string key = test::releaseKeyOf(test::kTrustedKey);
    const std::string document = R"({"format":1})";
    const HttpReply good{200, test::signWith(test::kTrustedKey, document), {}};
    EXPECT_EQ(checkSignature(key, document, good), "");

    struct Case {
        const char* name;
        std::string key;
        std::string document;
        HttpReply reply;
        std::string text;
    } cases[] = {
        {"a byte changed", key, R"({"format":2})", good, kSignatureMismatchText},
        {"another key",
         key,
         document,
         {200, test::signWith(test::kOtherKey, document), {}},
         kSignatureMismatchText},
        {"missing", key, document, {404, "", {}}, kSignatureMissingText},
        {"empty", key, document, {200, "", {}}, kSignatureMismatchText},
        {"not DER", key, document, {200, "not a signature", {}}, kSignatureMismatchText},
        {"server error", key, document, {503, "", {}}, "подпись обновления недоступна (HTTP 503)"},
        {"no answer", key, document, {0, "", "нет связи с сервером"}, "нет связи с сервером"},
        {"damaged key", key.substr(1), document, good, kBadReleaseKeyText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkSignature(c.key, c.document, c.reply), c.text) << c.name;
}

}  // namespace
}  // namespace zor
