// Bit columns (plain or Huffman-coded) and the query planes made from them.
#include "kernel/tera/tera_module.h"

#include <algorithm>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_time.h"

HuffmanTree TeraModule::global_comp_tree[TeraModule::NUM_TREES];
int TeraModule::init_comp_tree = 0;

namespace {

// Symbol weights of the five trees: word 0, one, two and three set bits,
// escape (0: the tree has no such words).
const VInt kTreeWeights[TeraModule::NUM_TREES][5] = {
    {4000, 20, 1, 0, 300},
    {20000, 180, 10, 1, 15000},
    {3300, 50, 1, 0, 500},
    {24000, 330, 15, 1, 75000},
    {8000, 200, 10, 1, 19000},
};

const char* const kTreeNames[TeraModule::NUM_TREES] = {
    "STANDARD_SPARSE", "STANDARD_DENSE", "FILTER_SPARSE", "FILTER_MEDIUM", "FILTER_DENSE",
};

// Bytes a decoder may read past the stream before the check stops it: a
// code has at most 31 bits, and the source holds at most 15 bits ahead.
constexpr int kDecodePad = 16;

}  // namespace

TeraModule::TeraModule()
    : streamLen(0),
      bitStream(nullptr),
      numWords(0),
      fullWords(nullptr),
      compType(-1),
      bitDensity(0) {
    if (!init_comp_tree)
        build_comp_trees();
}

TeraModule::~TeraModule() {
    zod_delete(decoded);
}

int TeraModule::build_comp_trees() {
    HuffmanStat stat[NUM_TREES];
    auto insert = [&stat](Bit word, int bits) {
        for (int t = 0; t < NUM_TREES; t++)
            if (kTreeWeights[t][bits] > 0)
                stat[t].insert(word, kTreeWeights[t][bits]);
    };
    insert(0, 0);
    for (int i1 = 0; i1 < 32; i1++) {
        Bit b1 = (Bit)1 << i1;
        insert(b1, 1);
        for (int i2 = i1 - 1; i2 >= 0; i2--) {
            Bit b2 = (Bit)1 << i2;
            insert(b1 + b2, 2);
            for (int i3 = i2 - 1; i3 >= 0; i3--)
                insert(b1 + b2 + ((Bit)1 << i3), 3);
        }
    }
    insert(ESCAPE, 4);
    for (int t = 0; t < NUM_TREES; t++)
        global_comp_tree[t].make(&stat[t]);
    init_comp_tree = 1;
    return 1;
}

int TeraModule::init(int words) {
    if (fullWords)
        return 0;
    numWords = 2 * std::max(words, 0);
    fullWords = static_cast<Bit*>(zod_alloc(std::max(numWords, 2) * sizeof(Bit), 0));
    streamLen = 0;
    bitStream = nullptr;
    compType = -1;
    bitDensity = 0;
    return 0;
}

int TeraModule::clear_empty() {
    if (bitStream)
        return 1;
    if (fullWords == nullptr)
        return 0;
    for (int i = 0; i < numWords; i++)
        if (fullWords[i])
            return 1;
    zod_delete(fullWords);
    fullWords = nullptr;
    numWords = 0;
    return 0;
}

int TeraModule::clean() {
    zod_delete(bitStream);
    zod_delete(fullWords);
    zod_delete(decoded);
    bitStream = nullptr;
    fullWords = nullptr;
    decoded = nullptr;
    decodedWords = 0;
    return 0;
}

int TeraModule::decode_all(int words) {
    zod_delete(decoded);
    decoded = nullptr;
    decodedWords = 0;
    if (bitStream == nullptr || words <= 0)
        return 0;
    if (2 * (VInt)words > INT32_MAX)
        return -1;
    VBit* out = static_cast<VBit*>(zod_alloc((size_t)words * sizeof(VBit)));
    if (out == nullptr)
        return -1;
    if (decompress(reinterpret_cast<Bit*>(out), 2 * words) < 0) {
        zod_delete(out);
        return -1;
    }
    decoded = out;
    decodedWords = words;
    return 0;
}

const char* TeraModule::comp_desc() const {
    if (compType < 0 || compType >= NUM_TREES)
        return "NO TYPE YET";
    return kTreeNames[compType];
}

int TeraModule::comp_type(int module_len) {
    if (bitStream)
        return 0;
    if (module_len < 1) {
        compType = 0;
        bitDensity = 0;
        return 0;
    }
    module_len = std::min(module_len, numWords);
    VInt cost[NUM_TREES] = {0, 0, 0, 0, 0};
    VInt set_bits = 0;
    for (int i = 0; i < module_len; i++) {
        Bit b = fullWords[i];
        set_bits += TeraEval::count((uint32_t)b);
        for (int t = 0; t < NUM_TREES; t++) {
            int len = b == ESCAPE ? -1 : global_comp_tree[t].length(b);
            cost[t] += len >= 0 ? len : global_comp_tree[t].length(ESCAPE) + 32;
        }
    }
    bitDensity = module_len > 0 ? (int)(set_bits * 32 / module_len) : 0;
    compType = 0;
    for (int t = 1; t < NUM_TREES; t++)
        if (cost[t] < cost[compType])
            compType = t;
    return 0;
}

int TeraModule::decompress(Bit* module, int module_len) const {
    if (module_len <= 0)
        return module_len < 0 ? -1 : 0;
    if (compType < 0 || compType >= NUM_TREES || bitStream == nullptr || streamLen < 0)
        return -1;
    // Decode from a padded copy: a stream cut short must stop here, not
    // read past its end.
    uint8_t* copy = static_cast<uint8_t*>(zod_alloc((size_t)streamLen + kDecodePad, 0));
    std::memcpy(copy, bitStream, streamLen);
    const HuffmanTree* tree = &global_comp_tree[compType];
    const VInt limit = 8 * (VInt)streamLen;
    BitSource src(copy, 0);
    int escaped = 0;
    int result = module_len;
    for (int i = 0; i < module_len; i++) {
        Bit word = src.get(tree);
        if (8 * (VInt)(src.curPos - copy) - src.bitPos > limit) {
            result = -1;
            break;
        }
        if (word == ESCAPE) {
            if (escaped >= numWords) {
                result = -1;
                break;
            }
            word = fullWords[escaped++];
        }
        module[i] = word;
    }
    zod_delete(copy);
    return result;
}

VBit* TeraModule::get(int module_len, int first, ZodAttach* at) const {
    if (module_len < 0 || first < 0)
        return nullptr;
    if (bitStream == nullptr) {
        // A window beyond the array (a damaged file) reads as no column.
        if (fullWords == nullptr || 2 * ((VInt)first + module_len) > numWords)
            return nullptr;
        return reinterpret_cast<VBit*>(fullWords) + first;
    }
    VInt words = (VInt)module_len + first;
    if (decoded != nullptr && words <= decodedWords)
        return decoded + first;
    if (2 * words > INT32_MAX)
        return nullptr;
    VBit* out = static_cast<VBit*>(at->alloc(std::max<VInt>(words, 1) * sizeof(VBit)));
    if (decompress(reinterpret_cast<Bit*>(out), (int)(2 * words)) < 0)
        return nullptr;
    return out + first;
}

int TeraModule::save(ZodFile* file) const {
    file->put_int(streamLen);
    file->put_int(numWords);
    file->put_int(bitDensity);
    file->put_int(compType);
    if (streamLen)
        file->write(streamLen, bitStream, 8);
    if (numWords)
        file->write(4 * (VInt)numWords, fullWords, 8);
    return 0;
}

namespace {

// Bytes left after the padding to 8 at the current position; -1 when the
// file has no known size.
VInt bytes_left_aligned(ZodFile* file) {
    Huge size = file->get_size();
    Huge pos = file->get_pos();
    Huge aligned = (pos + 7) & ~(Huge)7;
    if (size <= 0)
        return -1;
    return size > aligned ? size - aligned : 0;
}

// The next `bytes` bytes at alignment 8: a pointer into a mapping, or a
// zod_alloc copy from a stream; null when the file runs short.
uint8_t* read_array(ZodFile* file, VInt bytes) {
    VInt left = bytes_left_aligned(file);
    if (left < 0 || bytes > left)
        return nullptr;
    if (file->is_mapped())
        return reinterpret_cast<uint8_t*>(file->read(bytes, 8));
    uint8_t* copy = static_cast<uint8_t*>(zod_alloc(bytes));
    if (file->copy(bytes, copy, 8) != bytes) {
        zod_delete(copy);
        return nullptr;
    }
    return copy;
}

}  // namespace

int TeraModule::read(ZodFile* file) {
    // The four integers must be there: a mapping would throw past its end.
    Huge size = file->get_size();
    Huge head = (file->get_pos() + 3) & ~(Huge)3;
    if (size > 0 && size - head < 16) {
        streamLen = numWords = bitDensity = 0;
        bitStream = nullptr;
        fullWords = nullptr;
        compType = -1;
        return -1;
    }
    int stream_len = file->get_int();
    int num_words = file->get_int();
    int density = file->get_int();
    int type = file->get_int();
    streamLen = 0;
    bitStream = nullptr;
    numWords = 0;
    fullWords = nullptr;
    compType = -1;
    bitDensity = 0;
    if (file->has_failed() || stream_len < 0 || num_words < 0 || type < -1 || type >= NUM_TREES ||
        (stream_len > 0 && type < 0))
        return -1;
    uint8_t* stream = nullptr;
    if (stream_len > 0 && (stream = read_array(file, stream_len)) == nullptr)
        return -1;
    uint8_t* words = nullptr;
    if (num_words > 0 && (words = read_array(file, 4 * (VInt)num_words)) == nullptr) {
        if (!file->is_mapped())
            zod_delete(stream);
        return -1;
    }
    streamLen = stream_len;
    bitStream = stream;
    numWords = num_words;
    fullWords = reinterpret_cast<Bit*>(words);
    compType = type;
    bitDensity = density;
    return 0;
}

// ------------------------------------------------------------------ cache

TeraModuleCache::TeraModuleCache(int len) : moduleLen(std::max(len, 0)) {
    std::fill(tokenCache, tokenCache + CACHE, nullptr);
}

VBit* TeraModuleCache::new_plane(int len) {
    return static_cast<VBit*>(alloc(std::max(len, 1) * sizeof(VBit)));
}

VBit* TeraModuleCache::empty_plane() {
    if (tokenCache[EMPTY] == nullptr)
        tokenCache[EMPTY] = static_cast<VBit*>(calloc(std::max(moduleLen, 1) * sizeof(VBit)));
    return tokenCache[EMPTY];
}

VBit* TeraModuleCache::full_plane() {
    if (tokenCache[FULL] == nullptr) {
        VBit* p = new_plane(moduleLen);
        std::fill(p, p + moduleLen, ~(VBit)0);
        tokenCache[FULL] = p;
    }
    return tokenCache[FULL];
}

VBit* TeraModuleCache::token_plane(TeraModule* modules, Token c, int first) {
    if (tokenCache[c] == nullptr) {
        VBit* p = modules[c].get(moduleLen, first, this);
        tokenCache[c] = p ? p : empty_plane();
    }
    return tokenCache[c];
}

VBit* TeraModuleCache::set_plane(TeraModule* modules, Token const** pos, int first,
                                 bool segment_rules) {
    const Token* s = *pos + 1;
    VBit* planes[256];
    int n = 0;
    for (; *s && *s != TeraToken::ALT_STOP; s++) {
        Token c = *s;
        VBit* p;
        if (c == TeraToken::WILDCARD) {
            p = full_plane();
            tokenCache[TeraToken::WILDCARD] = p;
        } else if (c > TeraToken::ALT_STOP) {
            p = segment_rules ? nullptr : empty_plane();
        } else if (c == TeraToken::ALT_START) {
            p = nullptr;
        } else {
            p = tokenCache[c] && tokenCache[c] != tokenCache[EMPTY]
                    ? tokenCache[c]
                    : modules[c].get(moduleLen, first, this);
        }
        if (p && n < 256)
            planes[n++] = p;
    }
    *pos = *s ? s + 1 : s;
    if (n == 0)
        return empty_plane();
    if (n == 1)
        return planes[0];
    VBit* out = new_plane(moduleLen);
    std::memcpy(out, planes[0], moduleLen * sizeof(VBit));
    for (int i = 1; i < n; i++)
        TeraProc::bit_or(moduleLen, out, planes[i], out);
    return out;
}

VBit** TeraModuleCache::prepare(TeraModule* modules, Token const* query, int num_pos, int first) {
    time_analysis_message("PREPARE_MODULES", 0, 0, 1, 1, 0);
    VBit** out = static_cast<VBit**>(calloc(std::max(num_pos, 1) * sizeof(VBit*)));
    const Token* s = query;
    for (int i = 0; i < num_pos; i++) {
        Token c = *s;
        if (c == 0) {
            // A set left open swallowed the positions after it: they match nothing.
            out[i] = empty_plane();
            continue;
        }
        if (c == TeraToken::ALT_START) {
            out[i] = set_plane(modules, &s, first, false);
            continue;
        }
        if (c < TeraToken::WILDCARD)
            out[i] = token_plane(modules, c, first);
        else if (c == TeraToken::WILDCARD)
            out[i] = full_plane();
        else
            out[i] = empty_plane();
        s++;
    }
    time_analysis_message("---END---", 0, 0, -1, 1, 0);
    return out;
}

VBit** TeraModuleCache::prepare_half(TeraModule* modules, Token const* query, int num_pos,
                                     int first, TeraModule** half, VBit*** halfrc) {
    VBit** plain = prepare(modules, query, num_pos, first);
    if (plain == nullptr || half == nullptr || halfrc == nullptr)
        return plain;
    VBit** hout = static_cast<VBit**>(calloc(std::max(num_pos, 1) * sizeof(VBit*)));
    const Token* s = query;
    for (int i = 0; i < num_pos; i++) {
        Token c = *s;
        if (c == 0) {
            hout[i] = plain[i];
            continue;
        }
        if (c == TeraToken::ALT_START) {
            VBit* acc = new_plane(moduleLen);
            std::fill(acc, acc + moduleLen, (VBit)0);
            for (s++; *s && *s != TeraToken::ALT_STOP; s++) {
                Token a = *s;
                VBit* p = nullptr;
                if (a < TeraToken::WILDCARD && half[a])
                    p = half[a]->get(moduleLen, first, this);
                if (p == nullptr) {
                    if (a == TeraToken::WILDCARD)
                        p = full_plane();
                    else if (a < TeraToken::WILDCARD)
                        p = modules[a].get(moduleLen, first, this);
                }
                if (p)
                    TeraProc::bit_or(moduleLen, acc, p, acc);
            }
            if (*s)
                s++;
            hout[i] = acc;
            continue;
        }
        VBit* h = nullptr;
        if (c < TeraToken::WILDCARD && half[c])
            h = half[c]->get(moduleLen, first, this);
        hout[i] = h ? h : plain[i];
        s++;
    }
    *halfrc = hout;
    return plain;
}

VBit** TeraModuleCache::segments(TeraModule* modules, Token const* query, int first, int* control,
                                 int max_control) {
    const int bytes = (int)std::strlen(reinterpret_cast<const char*>(query));
    VBit** out = static_cast<VBit**>(calloc(std::max(bytes, 1) * sizeof(VBit*)));
    int c = 0;
    int n = 0;
    int slot = 0;
    const Token* s = query;
    while (*s) {
        Token t = *s;
        if (t == TeraToken::ALT_SEG) {
            if (c <= 0)
                return nullptr;
            if (c != 1)
                control[n++] = c - 1;
            control[n++] = -2;
            c = -2;
            s++;
            continue;
        }
        if (t == TeraToken::WILDSEQUENCE) {
            if (c < 0)
                return nullptr;
            if (c != 0)
                control[n++] = c;
            control[n++] = -1;
            c = 0;
            s++;
            continue;
        }
        VBit* p;
        if (t == TeraToken::ALT_START) {
            p = set_plane(modules, &s, first, true);
        } else {
            p = t < TeraToken::WILDCARD ? token_plane(modules, t, first)
                : t == TeraToken::WILDCARD ? full_plane()
                                           : empty_plane();
            s++;
        }
        out[slot++] = p;
        c += 1;
        if (c > max_control) {
            control[n++] = max_control;
            c = 1;
        }
    }
    if (c < 0)
        return nullptr;
    if (c > 0)
        control[n++] = c;
    control[n] = 0;
    return out;
}

VBit** TeraModuleCache::wildcard(TeraModule* modules, VBit* position_marker, Token const* query,
                                 int first, int* nmod, int* lump) {
    int query_len = TeraToken::alt_len(query);
    if (query_len < 0) {
        zod_error_msg(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len);
        return nullptr;
    }
    VBit** out = static_cast<VBit**>(calloc(std::max(query_len, 1) * sizeof(VBit*)));
    int i = 0;
    if (query[0] != TeraToken::WILDSEQUENCE) {
        i = -1;
        out[0] = position_marker;
    }
    int run = 0;
    const Token* s = query;
    while (*s) {
        Token t = *s;
        if (t == TeraToken::WILDSEQUENCE) {
            if (out[run])
                run++;
            s++;
            continue;
        }
        VBit* p;
        if (t == TeraToken::ALT_START) {
            p = set_plane(modules, &s, first, false);
        } else {
            p = t < TeraToken::WILDCARD ? token_plane(modules, t, first)
                : t == TeraToken::WILDCARD ? full_plane()
                                           : empty_plane();
            s++;
        }
        if (out[run]) {
            i++;
            int len = std::max(moduleLen - i, 0);
            VBit* cur = new_plane(len);
            for (int w = 0; w < len; w++)
                cur[w] = out[run][w] & p[i + w];
            out[run] = cur;
        } else {
            out[run] = p + std::max(i, 0);
        }
    }
    if (out[run]) {
        int len = std::max(moduleLen - i, 0);
        VBit* cur = new_plane(len);
        for (int w = 0; w < len; w++)
            cur[w] = out[run][w] & position_marker[i + 1 + w];
        out[run] = cur;
        run++;
    }
    *nmod = run;
    *lump = i;
    return out;
}
