// A character map's saved section read from untrusted bytes, then used: the
// bytes after the section are converted, compared, searched, cut, split into
// words and printed through the map. A corrupt section must give an error or
// a usable map, never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

void use_map(const TeraMap& map, const char* text) {
    ZodAttach at;
    Token* tokens = map.convert(text, false, &at);
    map.convert_reverse(tokens, &at);
    map.normalize(text, true, &at);
    map.is_normalized(text);
    map.compare(text, "abc", false);
    map.compare(tokens, text, true);
    map.contains("a", text, false);
    map.is_equal(text, text);
    map.alt_len(text, false);
    map.sort_key(text, false);
    int from;
    int to;
    map.localize(text, "b", &from, &to);
    map.localize_prefix(text, "a");
    map.localize_suffix(text, "c");
    char* prefix;
    char* infix;
    char* suffix;
    map.cut(text, 1, 3, &at, &prefix, &infix, &suffix, true);
    map.cut(text, 2, 1, &at, &prefix, &infix, &suffix, false);
    map.find(text, 2);
    map.find(text, text + strlen(text) / 2);
    const char* words[8];
    map.decompose(text, words, 8, ' ', 1, 0, 1, &at, nullptr);
    std::vector<Token> out(strlen(text) * 4 + 1);
    std::vector<Token> seps(out.size());
    map.convert_sep(text, out.data(), (int)out.size(), '-', seps.data(), true);
    TeraScan scan(&map, text, false);
    std::vector<int> offsets(out.size());
    scan.convert_off(out.data(), offsets.data());
    scan.rewind();
    scan.skip_no_token();
    for (int c = 0; c < 0x3000; c += 7)
        map.get_uni_mapping(c);
    map.print(ZodReporter::null());
    TeraMap copy(&map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZodReporter::clear_default(), true);
    (void)quiet;
    if (size == 0)
        return 0;
    // Word-aligned, as a mapped file is.
    std::vector<uint64_t> buf(size / 8 + 1);
    memcpy(buf.data(), data, size);
    ZodFile file;
    if (file.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)size) != 0)
        return 0;
    TeraMap map;
    if (map.read(&file) < 0)
        return 0;
    Huge pos = file.get_pos();
    std::vector<char> text(data + pos, data + size);
    text.push_back(0);
    use_map(map, text.data());
    return 0;
}
