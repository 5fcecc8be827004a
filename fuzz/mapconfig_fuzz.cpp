// A character-map configuration driven by untrusted texts: token sets, flag
// strings, map files, set descriptions and glob characters. The input is a
// charset selector byte (0: "utf-8", else one of the built-in charsets), then
// NUL-separated parts: token set, UTF-8 token set, complex flags, map file,
// set_map target and source, glob list, special characters (up to six
// bytes), and a text converted through the result. Refusals come as
// ZodException or -1; the compiled map must keep byte 0 unmapped, agree with
// its configuration, convert the text and read back from its saved section.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

enum Part {
    PART_TOKENS,
    PART_UTF_TOKENS,
    PART_FLAGS,
    PART_MAP_FILE,
    PART_MAP_TO,
    PART_MAP_FROM,
    PART_GLOBS,
    PART_SPECIALS,
    PART_TEXT,
    PART_NUM_PARTS
};

// Each step may refuse its input by an exception; the next steps go on.
template <class F>
void guarded(F f) {
    try {
        f();
    } catch (const ZodException&) {
    }
}

void check_saved_section(const TeraMap& map) {
    ZodFile count;
    count.scan();
    map.save(&count);
    Huge size = count.get_pos();
    std::vector<uint64_t> buf((size_t)size / 8 + 1);
    ZodFile out;
    out.init_write(reinterpret_cast<char*>(buf.data()), size);
    map.save(&out);
    ZodFile in;
    zod_fuzz::check(in.init_read(reinterpret_cast<const char*>(buf.data()), size) == 0, "init_read");
    TeraMap back;
    zod_fuzz::check(back.read(&in) == 0, "a compiled map does not read back");
    zod_fuzz::check(memcmp(back.tokenMap, map.tokenMap, sizeof(map.tokenMap)) == 0,
                    "token map changed by save and read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    // Whole-Unicode ranges are legal; keep single runs short all the same.
    if (size == 0 || size > 4096)
        return 0;
    const char* charset = "utf-8";
    if (data[0] != 0)
        charset = tera_charsets[(data[0] - 1) % tera_num_charsets];
    std::string parts[PART_NUM_PARTS];
    int part = 0;
    for (size_t i = 1; i < size && part < PART_NUM_PARTS; ++i) {
        if (data[i] == 0)
            ++part;
        else
            parts[part] += (char)data[i];
    }

    TeraMapConfig config(charset);
    guarded([&] { config.set_tokens(parts[PART_TOKENS].c_str()); });
    guarded([&] { config.set_utf_tokens(parts[PART_UTF_TOKENS].c_str()); });
    config.set_complex_flags(parts[PART_FLAGS].c_str(), nullptr);
    const std::string& file = parts[PART_MAP_FILE];
    config.parse_map_file(
        zod_fuzz::mem_file().set(reinterpret_cast<const uint8_t*>(file.data()), file.size()), nullptr);
    guarded([&] { config.set_map(parts[PART_MAP_TO].c_str(), parts[PART_MAP_FROM].c_str()); });
    guarded([&] { config.add_token(parts[PART_MAP_TO].c_str()); });
    config.map_globs(parts[PART_GLOBS].c_str());
    Token special[6] = {};
    for (size_t i = 0; i < 6 && i < parts[PART_SPECIALS].size(); ++i)
        special[i] = (Token)parts[PART_SPECIALS][i];
    config.map_specials(special[0], special[1], special[2], special[3], special[4], special[5]);

    zod_fuzz::check(config.tokenMap[0] == 0, "byte 0 took an entry");
    zod_fuzz::check(config.numToken >= 1 && config.numToken <= 250, "token count out of range");
    std::unique_ptr<TeraMap> map(config.compile());
    zod_fuzz::check(map->tokenMap[0] == 0, "byte 0 took an entry");
    for (int uni = 1; uni < 0x3000; uni += 3)
        zod_fuzz::check(map->get_uni_mapping(uni) == config.get_uni_mapping(uni) || !config.is_utf(),
                        "compiled Unicode entry differs from its configuration");
    ZodAttach at;
    map->convert(parts[PART_TEXT].c_str(), false, &at);
    map->convert(parts[PART_TEXT].c_str(), true, &at);
    check_saved_section(*map);
    return 0;
}
