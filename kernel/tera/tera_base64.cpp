#include "kernel/tera/tera_base64.h"

#include <array>
#include <cstddef>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr unsigned char kNoValue = 255;

// Indexed by the unsigned byte, so no character can reach outside the table.
constexpr std::array<unsigned char, 256> make_decode_table() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table)
        entry = kNoValue;
    for (int i = 0; i < 64; ++i)
        table[(unsigned char)kAlphabet[i]] = (unsigned char)i;
    return table;
}

constexpr std::array<unsigned char, 256> kDecode = make_decode_table();

inline unsigned char value_of(char c) { return kDecode[(unsigned char)c]; }

}  // namespace

VInt tera_b64_encode_length(VInt n) { return 4 * ((n + 2) / 3) + 1; }

VInt tera_b64_decode_length(VInt m) { return (m / 4) * 3; }

VInt tera_b64_encode(VInt len, const void* bytes, char* string) {
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    char* out = string;
    VInt i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    VInt rest = len - i;
    if (rest > 0) {
        unsigned v = (unsigned)in[i] << 16;
        if (rest == 2)
            v |= (unsigned)in[i + 1] << 8;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out - string;
}

VInt tera_b64_decode(const char* base64, void* plain) {
    unsigned char* out = static_cast<unsigned char*>(plain);
    if (base64 == nullptr) {
        out[0] = 0;
        return 0;
    }
    VInt count = 0;
    for (const char* p = base64;; p += 4) {
        char c0 = p[0];
        if (c0 == 0)
            return count;
        // Each character is looked at only after the one before it was not the
        // terminator, so a short group never reads past the text.
        char c1 = p[1];
        if (c1 == 0)
            return -1;
        char c2 = p[2];
        if (c2 == 0)
            return -1;
        char c3 = p[3];
        if (c3 == 0)
            return -1;
        unsigned char v0 = value_of(c0);
        unsigned char v1 = value_of(c1);
        if (v0 == kNoValue || v1 == kNoValue)
            return -1;
        out[count] = (unsigned char)(v0 << 2 | v1 >> 4);
        if (c2 == '=') {
            if (c3 != '=')
                return -1;
            out[count + 1] = 0;
            return count + 1;
        }
        unsigned char v2 = value_of(c2);
        if (v2 == kNoValue)
            return -1;
        out[count + 1] = (unsigned char)((v1 & 15) << 4 | v2 >> 2);
        if (c3 == '=') {
            out[count + 2] = 0;
            return count + 2;
        }
        unsigned char v3 = value_of(c3);
        if (v3 == kNoValue)
            return -1;
        out[count + 2] = (unsigned char)((v2 & 3) << 6 | v3);
        count += 3;
    }
}
