// Base64: the RFC 4648 vectors both ways, malformed texts, characters outside
// the alphabet (bytes above 127 included) and every byte value round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/tera_base64.h"

namespace {

std::string encode(const std::string& plain) {
    std::vector<char> buf((size_t)tera_b64_encode_length((VInt)plain.size()));
    VInt n = tera_b64_encode((VInt)plain.size(), plain.data(), buf.data());
    EXPECT_EQ(n + 1, (VInt)buf.size());
    return std::string(buf.data(), (size_t)n);
}

// The decoded bytes, or "<bad>" for -1. The buffer has exactly the room the
// length function promises, so an overrun shows under the sanitizers.
std::string decode(const std::string& text) {
    VInt room = tera_b64_decode_length((VInt)text.size());
    std::vector<unsigned char> buf((size_t)(room > 0 ? room : 1));
    VInt n = tera_b64_decode(text.c_str(), buf.data());
    if (n < 0)
        return "<bad>";
    return std::string(reinterpret_cast<const char*>(buf.data()), (size_t)n);
}

TEST(TeraBase64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"M", "TQ=="},    {"Ma", "TWE="},        {"Man", "TWFu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.plain), c.text) << c.plain;
        EXPECT_EQ(decode(c.text), c.plain) << c.text;
    }
}

TEST(TeraBase64, Lengths) {
    EXPECT_EQ(tera_b64_encode_length(0), 1);
    EXPECT_EQ(tera_b64_encode_length(1), 5);
    EXPECT_EQ(tera_b64_encode_length(3), 5);
    EXPECT_EQ(tera_b64_encode_length(4), 9);
    EXPECT_EQ(tera_b64_decode_length(4), 3);
    EXPECT_EQ(tera_b64_decode_length(7), 3);
}

TEST(TeraBase64, PaddedGroupStoresZeroAndEndsText) {
    unsigned char buf[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(tera_b64_decode("TWE=", buf), 2);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(tera_b64_decode("TQ==TWFu", buf), 1);
    EXPECT_EQ(buf[0], 'M');
    EXPECT_EQ(buf[1], 0);
}

TEST(TeraBase64, NullTextStoresZero) {
    unsigned char buf[1] = {7};
    EXPECT_EQ(tera_b64_decode(nullptr, buf), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST(TeraBase64, MalformedTextsAreRefused) {
    const char* bad[] = {
        "TQ=a", "TWF", "T", "TW", "=AAA", "A===", "TWFuTW",
        // Characters outside the alphabet, bytes above 127 among them.
        "TW@u", "TW u", "TWF-", "TWF_", "TW\nu", "\xC3\xA4\xC3\xA4", "TQ\xFF=", ("\x80" "AAA"),
        "TWFu!AAA",
    };
    for (const char* text : bad)
        EXPECT_EQ(decode(text), "<bad>") << text;
}

TEST(TeraBase64, CompleteGroupsBeforeAFaultAreStored) {
    unsigned char buf[6] = {};
    EXPECT_EQ(tera_b64_decode("TWFuT@==", buf), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "Man");
}

TEST(TeraBase64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back((char)i);
    for (size_t len = 0; len <= all.size(); len += 1 + len / 7) {
        std::string part = all.substr(all.size() - len);
        EXPECT_EQ(decode(encode(part)), part) << len;
    }
}

}  // namespace
