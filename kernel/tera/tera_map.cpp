#include "kernel/tera/tera_map.h"

#include <cstring>
#include <string>

#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const VInt kTableBytes = 256 * 4;

bool valid_code_point(int cp) { return cp > 0 && cp <= TeraUtf::MAX_CODE_POINT; }

}  // namespace

// ---------------------------------------------------------------- life cycle

TeraMap::TeraMap() : numToken(0), tokenMap{}, indexMap{}, unicodeMap(nullptr), isMapped(0) {}

TeraMap::TeraMap(bool no_space) : TeraMap() {
    numToken = 256;
    for (int i = 0; i < 256; ++i) {
        tokenMap[i] = (Sequence)i;
        indexMap[i] = i;
    }
    if (no_space) {
        tokenMap[(int)' '] = 0;
        indexMap[(int)' '] = 0;
    }
}

TeraMap::TeraMap(const TeraMap* orig) : TeraMap() {
    if (orig != nullptr)
        copy(orig);
    else
        copy(get_ident_map());
}

TeraMap::TeraMap(const TeraMapConfig* config) : TeraMap() {
    if (config != nullptr)
        config->compile_map(this);
}

TeraMap::~TeraMap() { clean(); }

const TeraMap* TeraMap::get_ident_map() {
    static const TeraMap ident(false);
    return &ident;
}

const TeraMap* TeraMap::get_nospace_map() {
    static const TeraMap nospace(true);
    return &nospace;
}

void TeraMap::copy(const TeraMap* mapping) {
    if (mapping == this)
        return;
    clean();
    if (mapping == nullptr)
        return;
    numToken = mapping->numToken;
    memcpy(tokenMap, mapping->tokenMap, sizeof(tokenMap));
    memcpy(indexMap, mapping->indexMap, sizeof(indexMap));
    blockIndex.copy(&mapping->blockIndex);
    if (mapping->unicodeMap != nullptr && blockIndex.blockSize > 0) {
        size_t bytes = (size_t)blockIndex.blockSize * sizeof(Sequence);
        unicodeMap = static_cast<Sequence*>(zod_alloc(bytes));
        memcpy(unicodeMap, mapping->unicodeMap, bytes);
    }
}

void TeraMap::clean() {
    if (!isMapped)
        zod_delete(unicodeMap);
    unicodeMap = nullptr;
    isMapped = 0;
    blockIndex.clean();
    numToken = 1;
}

// ---------------------------------------------------------------- saved section

VInt TeraMap::save(ZodFile* file) const {
    file->mem_open("Character Mapping");
    file->put_int(numToken);
    file->mem_point("Token Map");
    file->write(kTableBytes, tokenMap, 8);
    file->mem_point("List of Tokens");
    file->write(kTableBytes, indexMap, 8);
    file->mem_point("Unicode mappings");
    blockIndex.save(file);
    if (blockIndex.blockSize != 0)
        file->write((VInt)blockIndex.blockSize * (VInt)sizeof(Sequence), unicodeMap, 8);
    file->mem_close();
    return 0;
}

VInt TeraMap::read(ZodFile* file) {
    clean();
    // Whatever fails leaves an empty map, never a half-read one.
    auto fail = [this](const char* what) -> VInt {
        clean();
        numToken = 0;
        memset(tokenMap, 0, sizeof(tokenMap));
        memset(indexMap, 0, sizeof(indexMap));
        return ZOD_ERROR(what, -1, -1);
    };
    try {
        int num_token = file->get_int();
        if (file->has_failed())
            return fail("numToken = file->get_int()");
        if (num_token < 0 || num_token > TeraToken::NUM_TOKEN)
            return fail("0 <= numToken <= 256");
        if (!zod_file_room(file, (VUint)kTableBytes) ||
            file->copy(kTableBytes, tokenMap, 8) != kTableBytes)
            return fail("file->copy(1024, tokenMap, 8)");
        if (!zod_file_room(file, (VUint)kTableBytes) ||
            file->copy(kTableBytes, indexMap, 8) != kTableBytes)
            return fail("file->copy(1024, indexMap, 8)");
        // Display code points are written back as UTF-8: keep them encodable.
        for (int i = 0; i < 256; ++i)
            if (indexMap[i] < 0 || indexMap[i] > TeraUtf::MAX_CODE_POINT)
                return fail("indexMap[i] <= 0x10FFFF");
        if (blockIndex.read(file) < 0)
            return fail("blockIndex.read(file)");
        if (blockIndex.blockSize != 0) {
            // The room check inside bounds the allocation by the file's size.
            int in_place = 0;
            unicodeMap = static_cast<Sequence*>(zod_take_array(
                file, (VUint)blockIndex.blockSize * sizeof(Sequence), 4, &in_place));
            if (unicodeMap == nullptr)
                return fail("unicodeMap = file->read(blockSize * 4, 8)");
            isMapped = in_place;
        }
        numToken = num_token;
        return 0;
    } catch (const ZodException&) {
        return fail("TeraMap::read(file)");
    }
}

// ---------------------------------------------------------------- conversion

int TeraMap::convert(const char* in, Token* out, int max_tokens, bool no_glob) const {
    if (max_tokens <= 0)
        return 0;
    TeraScan scan(this, in, no_glob);
    int n = 0;
    while (n < max_tokens - 1) {
        Token t = scan.get_next_token(1);
        if (t == 0)
            break;
        out[n++] = t;
    }
    out[n] = 0;
    return n;
}

Token* TeraMap::convert(const char* in, bool no_glob, ZodAttach* at, Token* buf, int room) const {
    if (in == nullptr)
        return nullptr;
    TeraScan scan(this, in, no_glob);
    return scan.convert(at, buf, room);
}

int TeraMap::convert_sep(const char* in, Token* out, int max_tokens, char sep, Token* sep_list,
                         bool no_glob) const {
    if (sep_list == nullptr)
        return -1;
    if (max_tokens <= 0)
        return 0;
    Token sep_token = sep != 0 ? (Token)(tokenMap[(Token)sep] & 0xFF) : 0;
    TeraScan scan(this, in, no_glob);
    sep_list[0] = 0;
    int n = 0;
    while (n < max_tokens - 1) {
        const char* before = scan.get_current_pos();
        Token t = scan.get_next_token(1);
        if (t == 0)
            break;
        out[n] = t;
        sep_list[n + 1] = 0;
        if (sep_token != 0) {
            if (t == sep_token) {
                sep_list[n] |= 1;
                sep_list[n + 1] = 1;
            }
        } else if (sep != 0 && scan.check_skipped(sep, before)) {
            sep_list[n] |= 1;
        }
        ++n;
    }
    out[n] = 0;
    sep_list[0] |= 1;
    sep_list[n] |= 1;
    return n;
}

int TeraMap::put_display(Token t, char* out) const {
    int cp = indexMap[t];
    if (!is_unicode()) {
        if (cp <= 0 || cp > 255)
            return 0;
        out[0] = (char)cp;
        return 1;
    }
    return valid_code_point(cp) ? TeraUtf::from_uni(cp, out) : 0;
}

char* TeraMap::convert_reverse(const Token* s, ZodAttach* at) const {
    if (s == nullptr)
        return nullptr;
    size_t len = strlen(reinterpret_cast<const char*>(s));
    char* out = static_cast<char*>(at->alloc(4 * len + 1));
    put_reverse(s, out);
    return out;
}

size_t TeraMap::put_reverse(const Token* s, char* out) const {
    char* o = out;
    for (; *s != 0; ++s)
        o += put_display(*s, o);
    *o = 0;
    return size_t(o - out);
}

char* TeraMap::normalize(const char* in, bool no_glob, ZodAttach* at) const {
    if (in == nullptr)
        return nullptr;
    ZodAttach tmp;
    Token* tokens = convert(in, no_glob, &tmp);
    return convert_reverse(tokens, at);
}

int TeraMap::is_normalized(const char* s) const {
    if (s == nullptr)
        return 0;
    TeraScan scan(this, s, false);
    const char* p = s;
    bool unicode = is_unicode();
    for (;;) {
        Token t = scan.get_next_token(0);
        if (t == 0)
            break;
        int c;
        int len;
        if (*p == 0)
            return 0;
        if (unicode) {
            try {
                len = TeraUtf::to_uni(&c, p);
            } catch (const ZodException&) {
                return 0;
            }
        } else {
            c = (Token)*p;
            len = 1;
        }
        if (c != indexMap[t])
            return 0;
        p += len;
    }
    return *p == 0 ? 1 : 0;
}

int TeraMap::token2utf(Token t, char* utf) const {
    int cp = indexMap[t];
    return valid_code_point(cp) ? TeraUtf::from_uni(cp, utf) : 0;
}

TeraMap::Sequence TeraMap::map_unicode(int uni) const {
    if (unicodeMap == nullptr || uni < 0)
        return 0;
    VInt slot = blockIndex.get_key((Large)uni);
    // An index of the identity form answers every key: the size bounds it.
    if (slot < 0 || slot >= (VInt)blockIndex.blockSize)
        return 0;
    return unicodeMap[slot];
}

TeraMap::Sequence TeraMap::map_any_char(int c) const {
    if (c < 0)
        return 0;
    if (c < 128 || (c < 256 && !is_unicode()))
        return tokenMap[c];
    return map_unicode(c);
}

TeraMap::Sequence TeraMap::get_uni_mapping(int uni) const {
    if (uni < 0 || uni > TeraUtf::MAX_CODE_POINT)
        return 0;
    Sequence e = tokenMap[TeraUtf::get_first(uni)];
    return e == LEAD_BYTE_MARK ? map_unicode(uni) : e;
}

int TeraMap::get_unmapped() const {
    for (int c = ' '; c <= '~'; ++c)
        if (c != '|' && tokenMap[c] == 0)
            return c;
    return -1;
}

void TeraMap::print(ZodReporter* rep) const {
    ZodReporter::printf(rep, "NUM_TOKEN\t%d\n", numToken);
    bool unicode = is_unicode();
    char buf[8];
    if (numToken > 0) {
        std::string line = "TOKENS\t{";
        for (int t = 1; t < 256; ++t) {
            int cp = indexMap[t];
            if (cp == 0)
                continue;
            if (unicode && cp > 127)
                line.append(buf, (size_t)token2utf((Token)t, buf));
            else
                line.push_back((char)cp);
        }
        line += "}\n";
        ZodReporter::print(rep, line.c_str());
    }
    // The display text of every non-zero byte of an entry.
    auto target = [this](Sequence e) {
        std::string text;
        char out[4];
        for (int k = 0; k < 4; ++k, e >>= 8)
            if ((e & 0xFF) != 0)
                text.append(out, (size_t)put_display((Token)(e & 0xFF), out));
        return text;
    };
    for (int c = 1; c < 256; ++c) {
        Sequence e = tokenMap[c];
        if (e == 0 || (e & 0xFF) == 0)
            continue;
        if (e < 256 && indexMap[e] == c)
            continue;
        std::string to = target(e);
        if (unicode && c > 127) {
            buf[TeraUtf::from_uni(c, buf)] = 0;
            ZodReporter::printf(rep, "MAPPING\t'%s' to '%s'\n", buf, to.c_str());
        } else {
            ZodReporter::printf(rep, "MAPPING\t'%c' to '%s'\n", c, to.c_str());
        }
    }
    if (unicodeMap == nullptr)
        return;
    for (Large slot = 0; slot < blockIndex.blockSize; ++slot) {
        Sequence e = unicodeMap[slot];
        VInt cp = blockIndex.get_orig((VInt)slot);
        if (e == 0 || cp < 1 || cp > TeraUtf::MAX_CODE_POINT)
            continue;
        buf[TeraUtf::from_uni((int)cp, buf)] = 0;
        ZodReporter::printf(rep, "MAPPING\t'%s' to '%s'\n", buf, target(e).c_str());
    }
}

// ---------------------------------------------------------------- comparison

namespace {

int compare_scans(TeraScan* a, TeraScan* b) {
    for (;;) {
        Token t1 = a->get_next_token(0);
        Token t2 = b->get_next_token(0);
        if (t1 == 0)
            return t2 == 0 ? 0 : -1;
        if (t2 == 0)
            return 1;
        if (t1 == t2 || t1 == TeraToken::WILDCARD || t2 == TeraToken::WILDCARD)
            continue;
        return (int)t1 - (int)t2;
    }
}

}  // namespace

int TeraMap::compare(const char* in1, const char* in2, bool no_glob) const {
    TeraScan a(this, in1, no_glob);
    TeraScan b(this, in2, no_glob);
    return compare_scans(&a, &b);
}

int TeraMap::compare(const Token* in1, const char* in2, bool no_glob) const {
    static const Token empty[1] = {0};
    const Token* p = in1 ? in1 : empty;
    TeraScan b(this, in2, no_glob);
    for (;; ++p) {
        Token t1 = *p;
        Token t2 = b.get_next_token(0);
        if (t1 == 0)
            return t2 == 0 ? 0 : -1;
        if (t2 == 0)
            return 1;
        if (t1 == t2 || t1 == TeraToken::WILDCARD || t2 == TeraToken::WILDCARD)
            continue;
        return (int)t1 - (int)t2;
    }
}

int TeraMap::compare_static(const TeraMap* map_or_null, const char* in1, const char* in2,
                            bool no_glob) {
    if (map_or_null != nullptr)
        return map_or_null->compare(in1, in2, no_glob);
    return strcmp(in1 ? in1 : "", in2 ? in2 : "");
}

int TeraMap::contains(const char* part, const char* whole, bool no_glob) const {
    TeraScan p(this, part, no_glob);
    Token first = p.get_next_token(0);
    if (first == 0)
        return 0;
    TeraScan w(this, whole, no_glob);
    for (;;) {
        Token t;
        do
            t = w.get_next_token(0);
        while (t != 0 && t != first);
        if (t == 0)
            return 0;
        // Copies carry the pending tokens of a character that expands to
        // several, which a new scanner at the input position would lose.
        TeraScan rest_part = p;
        TeraScan rest_whole = w;
        for (;;) {
            Token a = rest_part.get_next_token(0);
            if (a == 0)
                return 1;
            Token b = rest_whole.get_next_token(0);
            if (b == 0)
                return 0;
            if (a != b)
                break;
        }
    }
}

int TeraMap::is_equal(const char* s1, const char* s2) const {
    TeraScan text(this, s1, true);
    TeraScan pattern(this, s2, false);
    for (;;) {
        Token t1 = text.get_next_token(0);
        Token t2 = pattern.get_next_token(0);
        if (t1 == 0)
            return t2 == 0 ? 1 : 0;
        if (t2 == 0)
            return 0;
        if (t1 == t2 || t2 == TeraToken::WILDCARD)
            continue;
        if (t2 != TeraToken::ALT_START)
            return 0;
        bool found = false;
        for (;;) {
            Token m = pattern.get_next_token(0);
            if (m == 0)
                return -1;
            if (m == TeraToken::ALT_STOP)
                break;
            if (m == t1)
                found = true;
        }
        if (!found)
            return 0;
    }
}

int TeraMap::strings_are_equal(const char* s, const char* ref) const {
    TeraScan a(this, s, true);
    TeraScan b(this, ref, true);
    for (;;) {
        Token t1 = a.get_next_token(0);
        Token t2 = b.get_next_token(0);
        if (t1 != t2)
            return 0;
        if (t1 == 0)
            return 1;
    }
}

int TeraMap::tok_len(const char* in, bool no_glob) const {
    TeraScan scan(this, in, no_glob);
    return scan.tok_len();
}

int TeraMap::alt_len(const char* in, bool no_glob) const {
    TeraScan scan(this, in, no_glob);
    return scan.alt_len();
}

Mask TeraMap::sort_key(const char* s, bool no_glob) const {
    if (s == nullptr || *s == 0)
        return 0;
    int bits = ZodBits::num_bits(numToken > 0 ? (VUint)numToken : 0);
    if (bits == 0)
        return 0;
    int max = 64 / bits;
    Mask key = 0;
    TeraScan scan(this, s, no_glob);
    int k = 0;
    while (k < max) {
        Token t = scan.get_next_token(0);
        if (t == 0)
            break;
        if (t == TeraToken::ALT_START) {
            // The set's first member stands for the set.
            t = scan.get_next_token(0);
            Token m = t;
            while (m != 0 && m != TeraToken::ALT_STOP)
                m = scan.get_next_token(0);
        }
        if (t == 0 || t >= TeraToken::MAX_TOKEN)
            continue;
        ++k;
        key |= (Mask)t << (64 - bits * k);
    }
    return key;
}

int TeraMap::localize(const char* s, const char* sub, int* from, int* to) const {
    *from = -1;
    *to = -1;
    if (s == nullptr || sub == nullptr || *s == 0 || *sub == 0)
        return 0;
    ZodAttach tmp;
    const char* hay = reinterpret_cast<const char*>(convert(s, false, &tmp));
    const char* needle = reinterpret_cast<const char*>(convert(sub, false, &tmp));
    if (*hay == 0 || *needle == 0)
        return 0;
    const char* hit = strstr(hay, needle);
    if (hit == nullptr)
        return 0;
    int len = (int)strlen(needle);
    *from = (int)(hit - hay);
    *to = *from + len;
    return len;
}

int TeraMap::localize_prefix(const char* s, const char* prefix) const {
    if (s == nullptr || prefix == nullptr || *s == 0 || *prefix == 0)
        return -1;
    TeraScan text(this, s, true);
    TeraScan pre(this, prefix, true);
    for (;;) {
        Token p = pre.get_next_token(0);
        if (p == 0)
            break;
        if (text.get_next_token(0) != p)
            return -1;
    }
    return (int)(text.skip_no_token() - s);
}

int TeraMap::localize_suffix(const char* s, const char* suffix) const {
    if (s == nullptr || suffix == nullptr || *s == 0 || *suffix == 0)
        return -1;
    for (const char* p = s; *p != 0; ++p)
        if (strings_are_equal(suffix, p))
            return (int)(p - s);
    return -1;
}

const char* TeraMap::find(const char* s, int pos) const {
    TeraScan scan(this, s, true);
    for (int i = 0; i < pos; ++i)
        if (scan.get_next_token(0) == 0)
            break;
    return scan.get_current_pos();
}

const char* TeraMap::find(const char* s, const char* end) const {
    TeraScan scan(this, s, true);
    const char* p = scan.get_current_pos();
    while (p < end) {
        if (scan.get_next_token(0) == 0)
            return scan.get_current_pos();
        if (scan.curSequence == 0)
            p = scan.get_current_pos();
    }
    return p;
}

int TeraMap::cut(const char* s, int from, int to, ZodAttach* at, char** prefix, char** infix,
                 char** suffix, bool incl_unmap) const {
    TeraScan scan(this, s, true);
    const char* text = scan.scanString;
    int i = 0;
    for (; i < from; ++i)
        if (scan.get_next_token(0) == 0)
            break;
    const char* after_from = scan.get_current_pos();
    const char* from_skipped = scan.skip_no_token();
    const char* cut1 = incl_unmap ? after_from : from_skipped;
    const char* cut2;
    if (to <= from) {
        cut2 = from_skipped;
    } else {
        for (; i < to; ++i)
            if (scan.get_next_token(0) == 0)
                break;
        const char* after_to = scan.get_current_pos();
        cut2 = incl_unmap ? scan.skip_no_token() : after_to;
    }
    if (!incl_unmap && to <= from)
        cut1 = cut2;
    if (prefix != nullptr)
        *prefix = at->attach(text, cut1 - text);
    if (infix != nullptr)
        *infix = at->attach(cut1, cut2 - cut1);
    if (suffix != nullptr)
        *suffix = at->attach(cut2);
    return 0;
}

Token* TeraMap::get_pos(Token* s, int pos) {
    if (s == nullptr)
        return nullptr;
    for (int i = 0; i < pos && *s != 0; ++i) {
        s = TeraToken::next_pos(s);
        if (s == nullptr)
            return nullptr;
    }
    return s;
}

Token* TeraMap::cut_token(Token* s, int from, int to) {
    Token* first = get_pos(s, from);
    if (first == nullptr)
        return nullptr;
    // An end before the start leaves the part empty rather than behind its end.
    Token* last = get_pos(first, to > from ? to - from : 0);
    if (last == nullptr)
        return nullptr;
    *last = 0;
    return first;
}

int TeraMap::decompose(const char* str, const char** words, int max_words, char sep, int front,
                       int back, int group, ZodAttach* at, ZodReporter* rep) const {
    Sequence e = tokenMap[(Token)sep];
    // The text is read with glob syntax honoured, so a bound syntax character
    // (the word separator '|') separates by its reserved code.
    Token sep_token = (Token)((e & 0xFF) ? (e & 0xFF) : ((e >> 8) & 0xFF));
    if (sep_token == 0) {
        ZodReporter::printf(rep, "%s", "ERROR: Decomposition of string failed. Separator char must be mapped!");
        return -1;
    }
    if (str == nullptr || max_words < 1)
        return 0;
    bool quotes = group && tokenMap[(Token)'"'] == 0;
    TeraScan scan(this, str, false);
    int n = 0;
    const char* word_start = str;
    bool in_word = false;
    bool in_group = false;
    auto emit = [&](const char* end) {
        if (in_word && n < max_words)
            words[n++] = strembed(word_start, (int)(end - word_start), sep, front, back, at);
        in_word = false;
    };
    const char* prev = str;
    for (;;) {
        const char* before = scan.skip_no_token();
        if (quotes) {
            for (const char* q = prev; q < before; ++q) {
                if (*q != '"')
                    continue;
                emit(q);
                in_group = !in_group;
                word_start = q + 1;
            }
        }
        Token t = scan.get_next_token(0);
        if (t == 0 || n >= max_words)
            break;
        const char* after = scan.get_current_pos();
        if (t == sep_token && !in_group) {
            emit(before);
            word_start = after;
        } else {
            in_word = true;
        }
        prev = after;
    }
    emit(scan.get_current_pos());
    return n;
}
