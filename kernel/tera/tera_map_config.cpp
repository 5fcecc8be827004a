#include "kernel/tera/tera_map_config.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_translit.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

static_assert(sizeof(TeraMapConfig::Sequence) == sizeof(TeraMap::Sequence),
              "a configuration's entries are copied into the map as they are");

namespace {

typedef TeraMapConfig::Sequence Sequence;

constexpr Sequence kLeadMark = TeraMap::LEAD_BYTE_MARK;
// Tokens 250 to 255 are the reserved query syntax codes.
constexpr int kTokenLimit = 250;
constexpr Token kWildcard = 250;
constexpr Token kAltStart = 251;
constexpr Token kAltStop = 252;
constexpr Token kWordSep = 253;
constexpr Token kSegSep = 254;
constexpr Token kWildSeq = 255;
constexpr int kSetRoom = 4096;
constexpr int kMapFileBuffer = 100000;

const char kTokenSetError[] = "Error in token set\n";

// Collects up to four tokens, the first in the low byte.
struct SeqBuilder {
    Sequence seq = 0;
    int count = 0;
    bool overflow = false;

    // The tokens of an entry of the ordinary form (low byte not 0) up to its
    // first zero byte; other forms carry no tokens to copy.
    void add(Sequence entry) {
        for (; (entry & 0xFF) != 0; entry >>= 8) {
            if (count == 4) {
                overflow = true;
                return;
            }
            seq |= (entry & 0xFF) << (8 * count);
            ++count;
        }
    }
};

int count_rows(const int (*pairs)[2]) {
    int n = 0;
    while (pairs[n][0] != 0)
        ++n;
    return n;
}

int count_rows(const int (*table)[3]) {
    int n = 0;
    while (table[n][0] != 0)
        ++n;
    return n;
}

bool valid_code_point(int uni) { return uni > 0 && uni <= TeraUtf::MAX_CODE_POINT; }

// The bytes a charset-mode set description names; throws for a malformed
// one. Only ASCII characters may be named, so a byte or escape outside 1..127
// is refused here instead of silently ending the set.
int expand_ascii_set(const char* set, char* out) {
    for (const char* p = set; *p;) {
        int c = strtochar(&p);
        if (c <= 0 || c > 127)
            throw ZodException(kTokenSetError, "Token Set: %s", set);
    }
    int n = strset(set, out, kSetRoom);
    if (n < 0)
        throw ZodException(kTokenSetError, "Token Set: %s", set);
    return n;
}

// Calls `each(code point)` for the characters of a UTF-8 set: characters in
// the order written, x-y for the code points after x up to y, a '-' first or
// last as itself. Malformed UTF-8 throws (TeraUtf::to_uni).
template <class Each>
void walk_utf_set(const char* set, Each each) {
    const char* p = set;
    int prev = -1;  // the last character, while it may open a range
    while (*p) {
        int c;
        p += TeraUtf::to_uni(&c, p);
        if (c == '-' && prev >= 0 && *p) {
            int upper;
            p += TeraUtf::to_uni(&upper, p);
            for (int u = prev + 1; u <= upper; ++u)
                each(u);
            prev = -1;
            continue;
        }
        each(c);
        prev = c;
    }
}

// The partner of a known opening bracket; 0 for any other character.
Token bracket_partner(Token open) {
    switch (open) {
    case '[': return ']';
    case '{': return '}';
    case '(': return ')';
    default: return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- life cycle

TeraMapConfig::TeraMapConfig(const char* charset)
    : numToken(1), tokenMap{}, indexMap{}, tempMap(nullptr),
      uniMap(tera_get_charset_map(charset)) {}

TeraMapConfig::~TeraMapConfig() { delete tempMap; }

UniMap* TeraMapConfig::temp_map() {
    if (tempMap == nullptr)
        tempMap = new UniMap();
    return tempMap;
}

int TeraMapConfig::byte_of(int uni) const {
    for (int b = 0; b < 256; ++b)
        if (uniMap[b] == uni)
            return b;
    return -1;
}

// ---------------------------------------------------------------- compilation

TeraMap* TeraMapConfig::compile() {
    if (numToken < 2)
        set_tokens(nullptr);
    TeraMap* map = new TeraMap();
    compile_map(map);
    return map;
}

void TeraMapConfig::compile_map(TeraMap* map) const {
    // A map handed in with Unicode entries must not leak them.
    map->clean();
    map->numToken = numToken;
    memcpy(map->tokenMap, tokenMap, sizeof(tokenMap));
    memcpy(map->indexMap, indexMap, sizeof(indexMap));
    if (tempMap == nullptr)
        return;
    BlockIndex& index = map->blockIndex;
    int rc = tempMap->for_each([&index](VInt uni, unsigned int seq) {
        return seq == 0 ? 0 : index.in_order_count((Large)uni);
    });
    if (rc < 0)
        ZOD_ERROR("tempMap->for_each(in_order_count)", rc, -1);
    VInt slots = index.prepare();
    if (slots > 0) {
        map->unicodeMap = static_cast<TeraMap::Sequence*>(zod_alloc((size_t)slots * sizeof(Sequence)));
        memset(map->unicodeMap, 0, (size_t)slots * sizeof(Sequence));
    }
    TeraMap::Sequence* table = map->unicodeMap;
    rc = tempMap->for_each([&index, table](VInt uni, unsigned int seq) {
        if (seq == 0)
            return 0;
        VInt slot = index.in_order_insert((Large)uni);
        if (slot < 0 || table == nullptr)
            return -1;
        table[slot] = seq;
        return 0;
    });
    if (rc < 0)
        ZOD_ERROR("tempMap->for_each(in_order_insert)", rc, -1);
    index.finish();
}

// ---------------------------------------------------------------- alphabet

int TeraMapConfig::set_tokens(const char* set) {
    if (set == nullptr || *set == 0) {
        for (int i = 0; i < 128; ++i) {
            tokenMap[i] = (Sequence)i;
            indexMap[i] = i;
        }
        for (int i = 128; i < 256; ++i)
            tokenMap[i] = 0;
        for (int i = 128; i < kTokenLimit; ++i)
            indexMap[i] = 0;
        // The Unicode entries hang off lead bytes just cleared.
        delete tempMap;
        tempMap = nullptr;
        numToken = 128;
        return 128;
    }
    if (is_utf()) {
        set_utf_tokens(set);
        return 0;
    }
    // Check the whole set before changing anything.
    char chars[kSetRoom];
    int n = expand_ascii_set(set, chars);
    bool named[256] = {};
    for (int i = 0; i < n; ++i) {
        Token b = (Token)chars[i];
        if (named[b])
            throw ZodException(kTokenSetError, "Double Token: %c", b);
        named[b] = true;
    }
    memset(tokenMap, 0, sizeof(tokenMap));
    int token = 1;
    for (int b = 1; b < 256; ++b) {
        if (!named[b])
            continue;
        tokenMap[b] = (Sequence)token;
        indexMap[token++] = b;
    }
    for (int t = token; t < kTokenLimit; ++t)
        indexMap[t] = 0;
    numToken = token;
    return token;
}

int TeraMapConfig::set_utf_tokens(const char* set) {
    if (set == nullptr)
        return 0;
    walk_utf_set(set, [this](int uni) { set_uni_token(uni); });
    return 0;
}

int TeraMapConfig::set_uni_token(int uni) {
    // Charset mode counts bytes, UTF-8 mode code points; 0 would make the
    // terminator a token.
    int limit = is_utf() ? TeraUtf::MAX_CODE_POINT : 255;
    if (uni <= 0 || uni > limit)
        throw ZodException(kTokenSetError, "Token out of range: %d", uni);
    for (int t = 1; t < numToken; ++t)
        if (indexMap[t] == uni)
            return 0;
    if (numToken >= kTokenLimit)
        throw ZodException("Cannot set any more tokens. Maximal number of tokens is 250");
    int token = numToken;
    if (uni < 128 || !is_utf()) {
        tokenMap[uni] = (Sequence)token;
    } else {
        (*temp_map())[uni] = (Sequence)token;
        tokenMap[TeraUtf::get_first(uni)] = kLeadMark;
    }
    indexMap[token] = uni;
    indexMap[token + 1] = 0;
    ++numToken;
    return 0;
}

int TeraMapConfig::add_token(const char* tok) {
    if (tok == nullptr || *tok == 0)
        return -1;
    const char* p = tok;
    int value = strtochar(&p) & 0xFF;
    if (value == 0)
        return -1;
    return set_uni_token(value);
}

// ---------------------------------------------------------------- explicit mappings

int TeraMapConfig::set_map(const char* to, const char* from) {
    if (to == nullptr || from == nullptr)
        return -1;
    if (is_utf())
        return set_utf_map(to, from);
    SeqBuilder seq;
    for (const char* p = to; *p; ++p)
        seq.add(tokenMap[(Token)*p]);
    if (seq.overflow)
        throw ZodException("Error in token mapping\n", "Sequence too long: %s", to);
    char chars[kSetRoom];
    int n = expand_ascii_set(from, chars);
    for (int i = 0; i < n; ++i)
        enter_mapping(seq.seq, (Token)chars[i]);
    return 0;
}

int TeraMapConfig::set_utf_map(const char* to, const char* from) {
    if (to == nullptr || from == nullptr)
        return -1;
    Sequence seq = get_sequence(to);
    if (seq == 0)
        return 0;
    walk_utf_set(from, [this, seq](int uni) { enter_uni_mapping(seq, uni); });
    return 0;
}

TeraMapConfig::Sequence TeraMapConfig::get_uni_mapping(int uni) const {
    if (!valid_code_point(uni))
        return 0;
    if (!is_utf()) {
        int b = byte_of(uni);
        return b < 0 ? 0 : tokenMap[b];
    }
    if (uni < 128)
        return tokenMap[uni];
    Sequence lead = tokenMap[TeraUtf::get_first(uni)];
    if (lead != kLeadMark)
        return lead;
    return tempMap == nullptr ? 0 : (*tempMap)(uni);
}

TeraMapConfig::Sequence TeraMapConfig::get_sequence(const char* utf) const {
    if (utf == nullptr)
        return 0;
    SeqBuilder seq;
    for (const char* p = utf; *p && !seq.overflow;) {
        int uni;
        p += TeraUtf::to_uni(&uni, p);
        seq.add(get_uni_mapping(uni));
    }
    if (seq.overflow) {
        std::string line = "Substitution sequences is longer than 4 characters:";
        line += utf;
        line += '\n';
        ZodReporter::print_static(line.c_str());
    }
    return seq.seq;
}

void TeraMapConfig::set_display(Sequence seq, int character) {
    if (seq != 0 && seq < 256 && indexMap[seq] == 0)
        indexMap[seq] = character;
}

void TeraMapConfig::enter_mapping(Sequence seq, int byte) {
    // Byte 0 is the terminator of every text and never takes an entry.
    if (byte <= 0 || byte > 255)
        return;
    tokenMap[byte] = seq;
    set_display(seq, byte);
}

int TeraMapConfig::enter_uni_mapping(Sequence seq, int uni) {
    if (seq == 0 || !valid_code_point(uni))
        return -1;
    if (!is_utf()) {
        // In charset mode a code point is written as the byte that holds it.
        int b = byte_of(uni);
        if (b <= 0)
            return -1;
        enter_mapping(seq, b);
        return 0;
    }
    if (uni < 128) {
        enter_mapping(seq, uni);
        return 0;
    }
    (*temp_map())[uni] = seq;
    tokenMap[TeraUtf::get_first(uni)] = kLeadMark;
    return 0;
}

int TeraMapConfig::replace_sequence(Sequence from, Sequence to) {
    if (from == 0 || to == 0)
        return 0;
    for (Sequence& e : tokenMap)
        if (e == from)
            e = to;
    if (tempMap != nullptr) {
        std::vector<int> hits;
        tempMap->for_each([&hits, from](VInt uni, unsigned int seq) {
            if (seq == from)
                hits.push_back((int)uni);
            return 0;
        });
        for (int uni : hits)
            (*tempMap)[uni] = to;
    }
    return 0;
}

int TeraMapConfig::parse_map_file(const char* file, ZodReporter* rep) {
    if (file == nullptr)
        return ZOD_ERROR("file != nullptr", -1, -1);
    try {
        ZodFileInput input(file, kMapFileBuffer, true);
        char* line;
        while (input.read_line(&line, nullptr) >= 0) {
            if (*line == 0)
                continue;
            char* fields[2];
            int n = strsplit(line, '\t', fields, 2);
            if (n < 2) {
                ZodReporter::ev_wprintf(rep, "Bad formatted line in mapping file, expect lines to "
                                             "be tab separated from to pairs");
                return ZOD_ERROR("strsplit(line, '\\t', fields, 2)", n, -1);
            }
            set_map(fields[1], fields[0]);
        }
    } catch (const ZodException& e) {
        // A line that cannot be applied stops the file like a malformed one.
        e.print(rep);
        return ZOD_ERROR("parse_map_file(file, rep)", -1, -1);
    }
    return 0;
}

// ---------------------------------------------------------------- glob characters

void TeraMapConfig::set_glob(int character, Token code) {
    if (character <= 0 || character > 255)
        return;
    tokenMap[character] = (Sequence)code << 8;
    indexMap[code] = character;
}

int TeraMapConfig::map_glob_chars(int force) {
    tokenMap[(int)'|'] = 0;
    static const struct {
        char character;
        Token code;
    } kGlobs[] = {{'[', kAltStart}, {']', kAltStop}, {'?', kWildcard}, {'*', kWildSeq}};
    for (const auto& g : kGlobs)
        if (force || tokenMap[(Token)g.character] == 0)
            set_glob((Token)g.character, g.code);
    return 0;
}

int TeraMapConfig::map_globs(const char* globs) {
    if (globs == nullptr)
        return map_glob_chars(0);
    for (const char* p = globs; *p; ++p) {
        switch (*p) {
        case '!': set_glob('!', kSegSep); break;
        case '*': set_glob('*', kWildSeq); break;
        case '?': set_glob('?', kWildcard); break;
        case '[':
        case ']':
            set_glob('[', kAltStart);
            set_glob(']', kAltStop);
            break;
        case '|': set_glob('|', kWordSep); break;
        default: break;
        }
    }
    return 0;
}

int TeraMapConfig::map_specials(Token alt_start, Token alt_stop, Token wildcard, Token wildseq,
                                Token word_sep, Token seg) {
    if (alt_start == 0)
        return 0;
    Token partner = bracket_partner(alt_start);
    if (partner != 0) {
        if (alt_stop == 0)
            alt_stop = partner;
        else if (alt_stop != partner)
            return -1;
    } else if (alt_stop == 0) {
        return -1;
    }
    set_glob(alt_start, kAltStart);
    set_glob(alt_stop, kAltStop);
    if (wildcard)
        set_glob(wildcard, kWildcard);
    if (wildseq)
        set_glob(wildseq, kWildSeq);
    if (word_sep)
        set_glob(word_sep, kWordSep);
    if (seg)
        set_glob(seg, kSegSep);
    return 0;
}

// ---------------------------------------------------------------- tables

int TeraMapConfig::map_table(const int (*pairs)[2]) {
    if (is_utf())
        return map_uni_table(pairs);
    int num = count_rows(pairs);
    int changed = 0;
    for (int i = 1; i < 256; ++i) {
        int u = code_of(i);
        if (u < 0)
            continue;
        int t = tera_uni_map_search(u, pairs, num);
        if (t == 0 || t == u)
            continue;
        int j = byte_of(t);
        if (j < 0)
            continue;
        tokenMap[i] = tokenMap[j];
        ++changed;
    }
    return changed;
}

int TeraMapConfig::map_uni_table(const int (*pairs)[2]) {
    int changed = 0;
    for (int i = 0; pairs[i][0] != 0; ++i) {
        Sequence seq = get_uni_mapping(pairs[i][1]);
        if (seq != 0 && enter_uni_mapping(seq, pairs[i][0]) == 0)
            ++changed;
    }
    return changed;
}

int TeraMapConfig::map_expand_table(const int (*table)[3]) {
    if (is_utf())
        return map_uni_expand_table(table);
    int rows = count_rows(table);
    int changed = 0;
    for (int d = 1; d < 256; ++d) {
        int u = code_of(d);
        if (u <= 0)
            continue;
        int row = tera_expand_search(table, u);
        if (row < 0)
            continue;
        int expansion[TERA_MAX_EXPANSION];
        int len = tera_expand_map(table, row, expansion, rows);
        SeqBuilder seq;
        for (int k = 0; k < len && seq.count < 4; ++k) {
            int b = byte_of(expansion[k]);
            if (b >= 0)
                seq.add(tokenMap[b]);
        }
        if (seq.seq != 0) {
            tokenMap[d] = seq.seq;
            ++changed;
        }
    }
    return changed;
}

int TeraMapConfig::map_uni_expand_table(const int (*table)[3]) {
    int rows = count_rows(table);
    int changed = 0;
    for (int row = 0; row < rows; ++row) {
        int from = table[row][0];
        if (from < 0)
            continue;  // a link row, reached through the row that uses it
        int expansion[TERA_MAX_EXPANSION];
        int len = tera_expand_map(table, row, expansion, rows);
        SeqBuilder seq;
        for (int k = 0; k < len && seq.count < 4; ++k)
            seq.add(get_uni_mapping(expansion[k]));
        if (seq.seq != 0 && enter_uni_mapping(seq.seq, from) == 0)
            ++changed;
    }
    return changed;
}

// ---------------------------------------------------------------- switches

int TeraMapConfig::map_upper() { return map_table(tera_lower_to_upper_map); }

int TeraMapConfig::map_lower() { return map_table(tera_upper_to_lower_map); }

int TeraMapConfig::deaccentuate() { return map_table(tera_deaccentuate_map); }

int TeraMapConfig::map_spaces() { return map_table(tera_spaces_map); }

int TeraMapConfig::map_whitespaces() { return map_table(tera_whitespace_map); }

int TeraMapConfig::map_currency() {
    map_table(tera_currency_map);
    return 0;
}

int TeraMapConfig::expand_accents() {
    int changed = map_table(tera_combined_to_spaced_map);
    return changed + map_expand_table(tera_expand_accent_map);
}

int TeraMapConfig::expand_compat() { return map_expand_table(tera_expand_compatibility_map); }

int TeraMapConfig::any_to_latin() {
    int changed = map_expand_table(tera_translit_cyrillic_to_latin);
    changed += map_expand_table(tera_translit_greek_to_latin);
    changed += map_expand_table(tera_translit_arabic_to_latin);
    return changed + map_expand_table(tera_translit_hebrew_to_latin);
}

int TeraMapConfig::expand_umlauts() {
    static const struct {
        int uni;
        const char* to;
    } kUmlauts[] = {{0xC4, "Ae"}, {0xD6, "Oe"}, {0xDC, "Ue"},  {0xE4, "ae"},
                    {0xF6, "oe"}, {0xFC, "ue"}, {0xDF, "ss"}, {0x1E9E, "SS"}};
    int changed = 0;
    for (const auto& u : kUmlauts) {
        Sequence seq = get_sequence(u.to);
        if (seq == 0)
            continue;
        if (is_utf()) {
            if (enter_uni_mapping(seq, u.uni) == 0)
                ++changed;
        } else if (u.uni < 256) {
            // The Latin-1 positions, whatever the charset.
            tokenMap[u.uni] = seq;
            ++changed;
        }
    }
    return changed;
}

int TeraMapConfig::map_digits() {
    static const struct {
        char character;
        const char* digit;
    } kLookAlikes[] = {{'O', "0"}, {'o', "0"}, {'I', "1"}, {'i', "1"}, {'l', "1"},
                       {'L', "1"}, {'z', "2"}, {'Z', "2"}, {'S', "5"}, {'s', "5"},
                       {'G', "6"}, {'b', "6"}, {'B', "8"}, {'g', "9"}};
    int changed = 0;
    for (const auto& l : kLookAlikes)
        if (enter_uni_mapping(get_sequence(l.digit), l.character) == 0)
            ++changed;
    return changed;
}

int TeraMapConfig::set_complex_flags(const char* flags, ZodReporter* rep) {
    ZodOptionsParser parser;
    parser.add_flag_option("map_upper",
                           "Map characters to their corresponding upper case version if exists");
    parser.add_flag_option("map_spaces",
                           "Map the four characters backslash, slash, hyphen and underscore to blank");
    parser.add_flag_option("map_whitespaces", "Map control characters and whitespaces to blank");
    parser.add_flag_option("alpha_to_digits", "Add some OCR-relevant mappings");
    parser.add_flag_option("expand_compatibility",
                           "Map composed characters to their single components");
    parser.add_flag_option("map_accents",
                           "Map diacritic characters to their equivalent, non-accented character");
    parser.add_flag_option(
        "expand_accents",
        "Map characters with accents to a single character followed by up to three accents");
    parser.add_flag_option(
        "any_to_latin",
        "Map characters of Arabic, Cyrillic, Greek or Hebrew scripts to Latin characters");
    parser.add_flag_option("expand_umlauts", "Map German umlauts to an expanded sequence");
    int rc = parser.parse(flags, rep);
    if (rc < 0)
        return ZOD_ERROR("parser.parse(complex_flags, rep)", rc, -1);

    struct Step {
        const char* flag;
        int (TeraMapConfig::*apply)();
        const char* call;
    };
    static const Step kSteps[] = {
        {"map_upper", &TeraMapConfig::map_upper, "map_upper()"},
        {"map_spaces", &TeraMapConfig::map_spaces, "map_spaces()"},
        {"map_whitespaces", &TeraMapConfig::map_whitespaces, "map_whitespaces()"},
        {"alpha_to_digits", &TeraMapConfig::map_digits, "map_digits()"},
        {"expand_compatibility", &TeraMapConfig::expand_compat, "expand_compat()"},
        {"map_accents", &TeraMapConfig::deaccentuate, "deaccentuate()"},
        {"expand_accents", &TeraMapConfig::expand_accents, "expand_accents()"},
        {"any_to_latin", &TeraMapConfig::any_to_latin, "any_to_latin()"},
        {"expand_compatibility", &TeraMapConfig::expand_compat, "expand_compat()"},
        {"expand_umlauts", &TeraMapConfig::expand_umlauts, "expand_umlauts()"},
    };
    for (const Step& step : kSteps) {
        if (!parser.get_bool_value(step.flag))
            continue;
        rc = (this->*step.apply)();
        if (rc < 0)
            return ZOD_ERROR(step.call, rc, -1);
    }
    return 0;
}

// ---------------------------------------------------------------- ready-made maps

namespace {

// A UTF-8 configuration over "A-Z0-9" with the given steps, compiled.
template <class Steps>
TeraMap* compile_latin(Steps steps) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z0-9");
    config.map_upper();
    steps(config);
    return config.compile();
}

}  // namespace

TeraMap* TeraMapConfig::compile_cyrillic() {
    return compile_latin([](TeraMapConfig& c) {
        c.expand_compat();
        c.deaccentuate();
        c.map_expand_table(tera_translit_cyrillic_to_latin);
    });
}

TeraMap* TeraMapConfig::compile_greek() {
    return compile_latin([](TeraMapConfig& c) {
        c.expand_compat();
        c.expand_accents();
        c.map_expand_table(tera_translit_greek_to_latin);
    });
}

TeraMap* TeraMapConfig::compile_arabic() {
    return compile_latin([](TeraMapConfig& c) {
        c.expand_compat();
        c.expand_accents();
        c.map_expand_table(tera_translit_arabic_to_latin);
        c.expand_compat();
    });
}

TeraMap* TeraMapConfig::compile_hebrew() {
    return compile_latin([](TeraMapConfig& c) {
        c.expand_compat();
        c.expand_accents();
        c.map_expand_table(tera_translit_hebrew_to_latin);
        c.expand_compat();
        c.expand_accents();
    });
}

TeraMap* TeraMapConfig::compile_kanji() {
    TeraMapConfig config("utf-8");
    config.set_tokens("a-zA-Z0-9\\<>{}^#~");
    StandardTransform norm(StandardTransform::NORM_PINYIN);
    const ConvertMap* rows = get_uni_pinyin_map();
    for (int i = 0; i < TERA_UNI_PINYIN_ROWS && rows[i].sound != nullptr; ++i) {
        ZodAttach at;
        Sequence seq = config.get_sequence(norm.code(rows[i].sound, &at));
        if (seq != 0)
            config.enter_uni_mapping(seq, rows[i].uni);
    }
    return config.compile();
}
