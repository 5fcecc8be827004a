// Untrusted text through the Base64 codec, the UTF-8/UTF-16 converters and
// the token-string walkers. Round trips that must hold are checked; a broken
// one traps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_base64.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void base64(const uint8_t* data, size_t size, const char* text) {
    std::vector<unsigned char> plain((size_t)tera_b64_decode_length((VInt)strlen(text)) + 1);
    tera_b64_decode(text, plain.data());
    std::vector<char> encoded((size_t)tera_b64_encode_length((VInt)size));
    VInt n = tera_b64_encode((VInt)size, data, encoded.data());
    encoded[(size_t)n] = 0;
    std::vector<unsigned char> back((size_t)tera_b64_decode_length(n) + 1);
    check(tera_b64_decode(encoded.data(), back.data()) == (VInt)size);
    check(size == 0 || memcmp(back.data(), data, size) == 0);
}

void utf(const uint8_t* data, size_t size, const char* text) {
    ZodAttach at;
    try {
        int len;
        char* u16 = TeraUtf::utf8_to_utf16(text, &at, &len);
        check(TeraUtf::utf16_len(u16) == len);
        TeraUtf::utf16_to_utf8(u16, &at);
    } catch (const ZodException&) {
    }
    // The bytes as UTF-16 units: whatever they hold converts to well-formed
    // UTF-8, which converts back and forth unchanged.
    std::vector<char> units(data, data + size);
    units.resize((size + 1) / 2 * 2 + 2, 0);
    char* utf8 = TeraUtf::utf16_to_utf8(units.data(), &at);
    char* again = TeraUtf::utf16_to_utf8(TeraUtf::utf8_to_utf16(utf8, &at, nullptr), &at);
    check(strcmp(utf8, again) == 0);
    TeraUtf::length(text);
    TeraUtf::turn(text, &at);
    TeraUtf::anonymize(text, &at);
    TeraUtf::common(text, utf8);
}

void token_strings(const char* text) {
    ZodAttach at;
    size_t len = strlen(text);
    std::string copy(text);
    Token* s = reinterpret_cast<Token*>(copy.data());
    std::vector<Token*> pos(len + 1);
    int n = TeraToken::alt_len(s);
    check(TeraToken::token_pos(s, pos.data()) == n);
    check(TeraToken::token_pos_reverse(s, pos.data()) == n);
    Token* turned = TeraToken::turn(s, &at);
    if (turned != nullptr)
        check(TeraToken::alt_len(turned) == n);
    TeraToken::ndiffer(s, turned ? turned : s, (int)len, 0);
    TeraToken::has_glob(s);
    check(TeraToken::sort_alt(s) == n);
    char* printed = TeraToken::print(s, &at);
    Token* read = TeraToken::read(printed, &at);
    check(read != nullptr && strcmp(reinterpret_cast<char*>(read), copy.c_str()) == 0);
    std::vector<int> offsets(len + 2);
    tera_real_len(text, offsets.data());
    Token seps[256] = {};
    seps[(Token)'-'] = 1;
    seps[(Token)' '] = 1;
    int parts;
    if (len < 200)
        tera_partition(text, &parts, seps, 2, 1, &at);
    const char* words[16];
    tera_decompose(text, words, 16, ' ', 1, 1, 1, &at);
    tera_accept(text, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZodReporter::clear_default(), true);
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();  // ends at the first zero byte
    base64(data, size, t);
    utf(data, size, t);
    token_strings(t);
    return 0;
}
