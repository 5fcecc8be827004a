#include "kernel/tera/tera_eval.h"

#include <array>
#include <climits>
#include <cmath>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

// ---------------------------------------------------------------------------
// Compile-time tables: ready before any static initialiser could ask.

constexpr std::array<unsigned char, 8192> make_count() {
    std::array<unsigned char, 8192> t{};
    for (int i = 1; i < 8192; ++i)
        t[i] = (unsigned char)(t[i >> 1] + (i & 1));
    return t;
}

constexpr std::array<unsigned char, 8192> make_first() {
    std::array<unsigned char, 8192> t{};
    t[0] = 255;
    for (int i = 1; i < 8192; ++i) {
        int b = 0;
        while (!((i >> b) & 1))
            ++b;
        t[i] = (unsigned char)b;
    }
    return t;
}

constexpr std::array<unsigned char, 256> make_flip() {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 8; ++b)
            if ((i >> b) & 1)
                t[i] |= (unsigned char)(1 << (7 - b));
    return t;
}

constexpr int LR_MAX_DIFF = 8192;
constexpr int SR_MAX_DIFF = 512;

constexpr int length_reduction_of(int x) {
    if (x < 0) return 0;
    if (x <= 8) return x;
    if (x <= 16) return x / 2 + 4;
    if (x <= 32) return x / 4 + 8;
    if (x <= 64) return x / 8 + 12;
    if (x <= 128) return x / 16 + 16;
    if (x <= 256) return x / 32 + 20;
    if (x <= 512) return x / 64 + 24;
    if (x <= 1024) return x / 128 + 28;
    if (x <= 2048) return x / 256 + 32;
    if (x <= 4096) return x / 512 + 36;
    if (x <= 8192) return x / 1024 + 40;
    return 48;
}

constexpr int strong_reduction_of(int x) {
    if (x < 0) return 0;
    if (x <= 8) return 4 * x;
    if (x <= 16) return 2 * x + 16;
    if (x <= 32) return x + 32;
    if (x <= 64) return x / 2 + 48;
    if (x <= 128) return x / 4 + 64;
    if (x <= 256) return x / 8 + 80;
    if (x <= 512) return x / 16 + 96;
    return 128;
}

template <int N, int (*F)(int)>
constexpr std::array<unsigned char, N + 1> make_reduction() {
    std::array<unsigned char, N + 1> t{};
    for (int i = 0; i <= N; ++i)
        t[i] = (unsigned char)F(i);
    return t;
}

constexpr auto kLengthReduction = make_reduction<LR_MAX_DIFF, length_reduction_of>();
constexpr auto kStrongReduction = make_reduction<SR_MAX_DIFF, strong_reduction_of>();

inline int lr(long long x) {
    return x < 0 ? 0 : x > LR_MAX_DIFF ? 48 : kLengthReduction[x];
}
inline int sr(long long x) {
    return x < 0 ? 0 : x > SR_MAX_DIFF ? 128 : kStrongReduction[x];
}

// ---------------------------------------------------------------------------
// Shared pieces of the score functions. Arithmetic runs in 64 bits so that
// fine lengths (255 per token) cannot overflow a product; the final narrowing
// only wraps for raw values far outside any real comparison.

// What a comparison scores when its denominator vanishes: a perfect match
// of two empty sides, otherwise nothing.
inline int empty_score(int q, int c) {
    return (q | c) == 0 ? 255 : 0;
}

inline int ratio(long long num, long long den, int q, int c) {
    return den ? (int)(num / den) : empty_score(q, c);
}

// A quality as a cost; wraps only for raw values far outside any comparison.
inline int inv(int quality) {
    return (int)(255 - (long long)quality);
}

inline int clamp255(long long v) {
    return v < 0 ? 0 : v > 255 ? 255 : (int)v;
}

inline int max_of(int a, int b) { return a > b ? a : b; }
inline int min_of(int a, int b) { return a < b ? a : b; }

// An index into a 256-entry table: below 0 reads entry 0, above 255 entry 255.
inline int table_index(long long v) {
    return v < 0 ? 0 : v > 255 ? 255 : (int)v;
}

// Whether all three values index a table of `limit` + 1 entries.
inline bool in_table(int q, int m, int c, unsigned limit) {
    return ((unsigned)q | (unsigned)m | (unsigned)c) <= limit;
}

// The inverse forms of SHORT, LONG and PARTIAL in fine units: a ratio minus
// the length difference in whole tokens, taken as a cost.
inline int fine_cost(int m, int denom, long long longer) {
    long long w = 255LL * m / denom - (longer - denom) / 255;
    return w < 0 ? 255 : w >= 256 ? 0 : (int)(255 - w);
}

// PARTIAL given the strong reductions of the longer and shorter side.
inline int partial_of(int m, int lo, int hi, int sr_long, int sr_short) {
    long long r = (long long)(255 - sr_long) * m / lo + sr_short;
    if (r > 255 || (r == 255 && m != hi && m != lo))
        return 254;
    return (int)r;
}

// BIAS given the base quality and the bias of the length.
inline int bias_of(int o, int b) {
    return o <= -b ? 0 : (int)(((long long)o + b) * 255 / (b + 255));
}

// Whether fine_eval_redundant reads its table for these lengths: beyond the
// table, and below its first step, it scores by the plain length ratio.
inline bool fine_red_by_table(int q, int m, int c) {
    return in_table(q, m, c, 65535) && TeraEval::fine_red_length[max_of(q, c) >> 4] != 0;
}

// Turns fine lengths into the weights fine_eval_var hands to the VAR model:
// lengths beyond the table are shifted into it; false for negative lengths.
inline bool fine_var_weights(int& q, int& m, int& c) {
    if ((q | m | c) < 0)
        return false;
    while ((q | m | c) > 65535) {
        q >>= 8;
        m >>= 8;
        c >>= 8;
    }
    q = TeraEval::fine_red_length[q >> 4];
    m = TeraEval::fine_red_length[m >> 4];
    c = TeraEval::fine_red_length[c >> 4];
    return true;
}

// The raw match value, standing in for a missing score function.
int raw_match(int, int m, int) { return m; }

inline TeraEval::Eval* or_raw(TeraEval::Eval* eval) { return eval ? eval : raw_match; }

// Forms of every named model, in model order.
enum Form { PLAIN, INVERSE, FINE, FINE_INVERSE, NUM_FORMS };

struct ModeInfo {
    const char* name;
    const char* alias;
    TeraEval::Model model;
};

const ModeInfo kModes[] = {
    {"exact", nullptr, TeraEval::MAXIMUM},       {"levenshtein", nullptr, TeraEval::MAXIMUM},
    {"prefix", "abbrev", TeraEval::SHORT},       {"suffix", nullptr, TeraEval::SHORT},
    {"factor", "infix", TeraEval::SHORT},        {"cover", nullptr, TeraEval::LONG},
    {"close", nullptr, TeraEval::LONG},          {"extend", nullptr, TeraEval::LONG},
    {"position", nullptr, TeraEval::MAXIMUM},    {"bipos", nullptr, TeraEval::MAXIMUM},
    {"seq", "lcs", TeraEval::MAXIMUM},           {"biseq", nullptr, TeraEval::MAXIMUM},
    {"wildcard", nullptr, TeraEval::QUERY},      {"front", nullptr, TeraEval::PARTIAL},
    {"back", nullptr, TeraEval::PARTIAL},        {"mid", nullptr, TeraEval::PARTIAL},
    {"bigrams", nullptr, TeraEval::MAXIMUM},     {"subset", nullptr, TeraEval::QUERY},
    {"superset", nullptr, TeraEval::ENTRY},      {"block", "blockedit", TeraEval::PARTIAL},
    {"subword", nullptr, TeraEval::ENTRY},       {"scan", nullptr, TeraEval::MAXIMUM},
};
constexpr int kNumModes = (int)(sizeof(kModes) / sizeof(kModes[0]));

struct ModelName {
    const char* name;
    TeraEval::Model model;
};

const ModelName kModelNames[] = {
    {"query", TeraEval::QUERY},         {"match", TeraEval::QUERY},
    {"query_raw", TeraEval::QUERY_RAW}, {"raw_query", TeraEval::QUERY_RAW},
    {"short", TeraEval::SHORT},         {"em_query", TeraEval::EM_QUERY},
    {"query_em", TeraEval::EM_QUERY},   {"mean", TeraEval::MEAN},
    {"dice", TeraEval::MEAN},           {"em_entry", TeraEval::EM_ENTRY},
    {"entry_em", TeraEval::EM_ENTRY},   {"long", TeraEval::LONG},
    {"entry", TeraEval::ENTRY},         {"candidate", TeraEval::ENTRY},
    {"entry_raw", TeraEval::ENTRY_RAW}, {"raw_entry", TeraEval::ENTRY_RAW},
    {"union", TeraEval::UNION},         {"jaccard", TeraEval::UNION},
    {"tanimoto", TeraEval::UNION},      {"maximum", TeraEval::MAXIMUM},
    {"minimum", TeraEval::MINIMUM},     {"product", TeraEval::PRODUCT},
    {"geo", TeraEval::GEO},             {"error", TeraEval::ERRORS},
    {"errors", TeraEval::ERRORS},       {"raw", TeraEval::RAW},
    {"redundant", TeraEval::REDUNDANT}, {"partial", TeraEval::PARTIAL},
    {"bias", TeraEval::BIAS},           {"swap_bias", TeraEval::SWAP_BIAS},
    {"var", TeraEval::VAR},
};

// Names are compared after copying at most this many characters, lower-cased.
constexpr int MAX_NAME = 255;

inline bool same(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

void lower_copy(char (&buf)[MAX_NAME + 1], const char* name) {
    strncopy(buf, name, MAX_NAME);
    strtolower(buf);
}

bool is_bias_model(TeraEval::Model m) {
    return m == TeraEval::BIAS || m == TeraEval::SWAP_BIAS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state

const char* const TeraEval::modeNames[23] = {
    "EXACT",   "LEVENSHTEIN", "PREFIX", "SUFFIX",  "FACTOR", "COVER",    "CLOSE",    "EXTEND",
    "POSITION", "BIPOS",      "SEQ",    "BISEQ",   "WILDCARD", "FRONT",  "BACK",     "MID",
    "BIGRAMS", "SUBSET",      "SUPERSET", "BLOCK", "SUBWORD", "SCAN",    nullptr};

const char* const TeraEval::modelNames[22] = {
    "QUERY",   "QUERY_RAW", "SHORT",  "EM_QUERY", "MEAN",      "EM_ENTRY", "LONG",    "ENTRY",
    "ENTRY_RAW", "UNION",   "MAXIMUM", "MINIMUM", "PRODUCT",   "GEO",      "ERROR",   "RAW",
    "REDUNDANT", "PARTIAL", "BIAS",   "SWAP_BIAS", "VAR",      nullptr};

constinit const std::array<unsigned char, 8192> TeraEval::sCount = make_count();
constinit const std::array<unsigned char, 8192> TeraEval::sFirst = make_first();
constinit const std::array<unsigned char, 256> TeraEval::sFlip = make_flip();

int TeraEval::sInitialized = 0;
int TeraEval::redundant_length[256];
int TeraEval::fine_red_length[4096];
int TeraEval::bias_length_bias[256] = {0, 100, 100, 80, 40, 20};
TeraEval::Model TeraEval::bias_base_model = TeraEval::MAXIMUM;
TeraEval::Eval* TeraEval::bias_base_func = TeraEval::eval_maximum;
TeraEval::Eval* TeraEval::bias_base_fine_func = TeraEval::eval_maximum;
TeraEval::Model TeraEval::var_model_name = TeraEval::UNION;
TeraEval::Eval* TeraEval::var_func = TeraEval::eval_union;

// ---------------------------------------------------------------------------
// Plain and inverse forms

int TeraEval::eval_query(int q, int m, int c) {
    return ratio(255LL * m, q, q, c);
}

int TeraEval::neg_eval_query(int q, int m, int c) {
    return inv(eval_query(q, m, c));
}

int TeraEval::eval_query_raw(int q, int m, int) {
    return (int)(255 - ((long long)q - m));
}

int TeraEval::neg_eval_query_raw(int q, int m, int) {
    return (int)((long long)q - m);
}

int TeraEval::eval_short(int q, int m, int c) {
    return q == 0 ? 0 : clamp255(255LL * m / q - lr((long long)c - m));
}

int TeraEval::neg_eval_short(int q, int m, int c) {
    return inv(eval_short(q, m, c));
}

int TeraEval::eval_em_query(int q, int m, int c) {
    return ratio(2040LL * m, 7LL * q + c, q, c);
}

int TeraEval::neg_eval_em_query(int q, int m, int c) {
    return inv(eval_em_query(q, m, c));
}

int TeraEval::eval_mean(int q, int m, int c) {
    return ratio(510LL * m, (long long)q + c, q, c);
}

int TeraEval::neg_eval_mean(int q, int m, int c) {
    return inv(eval_mean(q, m, c));
}

int TeraEval::eval_em_entry(int q, int m, int c) {
    return ratio(2040LL * m, q + 7LL * c, q, c);
}

int TeraEval::neg_eval_em_entry(int q, int m, int c) {
    return inv(eval_em_entry(q, m, c));
}

int TeraEval::eval_long(int q, int m, int c) {
    return c == 0 ? 0 : clamp255(255LL * m / c - lr((long long)q - m));
}

int TeraEval::neg_eval_long(int q, int m, int c) {
    return inv(eval_long(q, m, c));
}

int TeraEval::eval_entry(int q, int m, int c) {
    return ratio(255LL * m, c, q, c);
}

int TeraEval::neg_eval_entry(int q, int m, int c) {
    return inv(eval_entry(q, m, c));
}

int TeraEval::eval_entry_raw(int, int m, int c) {
    return (int)(255 - ((long long)c - m));
}

int TeraEval::neg_eval_entry_raw(int, int m, int c) {
    return (int)((long long)c - m);
}

int TeraEval::eval_union(int q, int m, int c) {
    return ratio(255LL * m, (long long)q + c - m, q, c);
}

int TeraEval::neg_eval_union(int q, int m, int c) {
    return inv(eval_union(q, m, c));
}

int TeraEval::eval_maximum(int q, int m, int c) {
    return ratio(255LL * m, max_of(q, c), q, c);
}

int TeraEval::neg_eval_maximum(int q, int m, int c) {
    return inv(eval_maximum(q, m, c));
}

int TeraEval::eval_minimum(int q, int m, int c) {
    return ratio(255LL * m, min_of(q, c), q, c);
}

int TeraEval::neg_eval_minimum(int q, int m, int c) {
    return inv(eval_minimum(q, m, c));
}

int TeraEval::eval_product(int q, int m, int c) {
    long long den = (long long)q * c;
    if (!den)
        return empty_score(q, c);
    long long mm = (long long)m * m;
    // 255 * m * m leaves 64 bits only for match values beyond 2^27.
    if (mm < (1LL << 54))
        return (int)(255 * mm / den);
    return (int)((__int128)255 * mm / den);
}

int TeraEval::neg_eval_product(int q, int m, int c) {
    return inv(eval_product(q, m, c));
}

int TeraEval::eval_geo(int q, int m, int c) {
    long long den = (long long)q * c;
    // A negative product has no root; like an empty side it scores nothing.
    if (den <= 0)
        return den == 0 ? empty_score(q, c) : 0;
    double v = 255.0 * m / std::sqrt((double)den);
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

int TeraEval::neg_eval_geo(int q, int m, int c) {
    return inv(eval_geo(q, m, c));
}

int TeraEval::eval_errors(int q, int m, int c) {
    if (q == 0)
        return empty_score(q, c);
    if (q < c)
        return (int)(255LL * m / q);
    long long e = (long long)q - c + m;
    return e <= 0 ? 0 : (int)(255 * e / q);
}

int TeraEval::neg_eval_errors(int q, int m, int c) {
    return inv(eval_errors(q, m, c));
}

int TeraEval::eval_raw(int q, int m, int c) {
    return (int)(255 - ((long long)max_of(q, c) - m));
}

int TeraEval::neg_eval_raw(int q, int m, int c) {
    return (int)((long long)max_of(q, c) - m);
}

int TeraEval::eval_redundant(int q, int m, int c) {
    // Lengths outside the table (negative ones included) score nothing.
    if (!in_table(q, m, c, 255))
        return 0;
    return ratio(255LL * redundant_length[m], redundant_length[max_of(q, c)], q, c);
}

int TeraEval::neg_eval_redundant(int q, int m, int c) {
    return inv(eval_redundant(q, m, c));
}

int TeraEval::eval_partial(int q, int m, int c) {
    int lo = min_of(q, c), hi = max_of(q, c);
    return lo == 0 ? 0 : partial_of(m, lo, hi, sr(hi), sr(lo));
}

int TeraEval::neg_eval_partial(int q, int m, int c) {
    return inv(eval_partial(q, m, c));
}

int TeraEval::eval_bias(int q, int m, int c) {
    return bias_of(bias_base_func(q, m, c), bias_length_bias[table_index(c)]);
}

int TeraEval::neg_eval_bias(int q, int m, int c) {
    return inv(eval_bias(q, m, c));
}

int TeraEval::eval_swap_bias(int q, int m, int c) {
    return bias_of(bias_base_func(c, m, q), bias_length_bias[table_index(q)]);
}

int TeraEval::neg_eval_swap_bias(int q, int m, int c) {
    return inv(eval_swap_bias(q, m, c));
}

int TeraEval::eval_var(int q, int m, int c) {
    if (!in_table(q, m, c, 255))
        return 0;
    return var_func(redundant_length[q], redundant_length[m], redundant_length[c]);
}

int TeraEval::neg_eval_var(int q, int m, int c) {
    return inv(eval_var(q, m, c));
}

// ---------------------------------------------------------------------------
// Fine forms: lengths in units of 255 per token (256 for table lookups)

// The fine plain forms of the two raw models add the match value to the
// length while their inverse forms subtract it; callers depend on these
// exact values, so both are kept as they are.
int TeraEval::fine_eval_query_raw(int q, int m, int) {
    return (int)(255 - ((long long)q + m) / 255);
}

int TeraEval::neg_fine_eval_query_raw(int q, int m, int) {
    return (int)(((long long)q - m) / 255);
}

int TeraEval::fine_eval_entry_raw(int, int m, int c) {
    return (int)(255 - ((long long)c + m) / 255);
}

int TeraEval::neg_fine_eval_entry_raw(int, int m, int c) {
    return (int)(((long long)c - m) / 255);
}

int TeraEval::fine_eval_raw(int q, int m, int c) {
    return (int)(255 - ((long long)max_of(q, c) - m) / 255);
}

int TeraEval::neg_fine_eval_raw(int q, int m, int c) {
    return (int)(((long long)max_of(q, c) - m) / 255);
}

int TeraEval::fine_eval_short(int q, int m, int c) {
    return q == 0 ? 0 : clamp255(255LL * m / q - lr(((long long)c - m) / 255));
}

int TeraEval::neg_fine_eval_short(int q, int m, int c) {
    return q == 0 ? 255 : fine_cost(m, q, c);
}

int TeraEval::fine_eval_long(int q, int m, int c) {
    return c == 0 ? 0 : clamp255(255LL * m / c - lr(((long long)q - m) / 255));
}

int TeraEval::neg_fine_eval_long(int q, int m, int c) {
    return c == 0 ? 255 : fine_cost(m, c, q);
}

int TeraEval::fine_eval_partial(int q, int m, int c) {
    int lo = min_of(q, c), hi = max_of(q, c);
    return lo == 0 ? 0 : partial_of(m, lo, hi, sr(hi / 255), sr(lo / 255));
}

int TeraEval::neg_fine_eval_partial(int q, int m, int c) {
    int lo = min_of(q, c);
    return lo == 0 ? 255 : fine_cost(m, lo, max_of(q, c));
}

int TeraEval::fine_eval_redundant(int q, int m, int c) {
    int hi = max_of(q, c);
    if (!fine_red_by_table(q, m, c))
        return ratio(255LL * m, hi, q, c);
    return (int)(255LL * fine_red_length[m >> 4] / fine_red_length[hi >> 4]);
}

int TeraEval::neg_fine_eval_redundant(int q, int m, int c) {
    return inv(fine_eval_redundant(q, m, c));
}

int TeraEval::fine_eval_bias(int q, int m, int c) {
    return bias_of(bias_base_fine_func(q, m, c), bias_length_bias[table_index(c / 256)]);
}

int TeraEval::neg_fine_eval_bias(int q, int m, int c) {
    return inv(fine_eval_bias(q, m, c));
}

int TeraEval::fine_eval_swap_bias(int q, int m, int c) {
    return bias_of(bias_base_fine_func(c, m, q), bias_length_bias[table_index(q / 256)]);
}

int TeraEval::neg_fine_eval_swap_bias(int q, int m, int c) {
    return inv(fine_eval_swap_bias(q, m, c));
}

int TeraEval::fine_eval_var(int q, int m, int c) {
    return fine_var_weights(q, m, c) ? var_func(q, m, c) : 0;
}

int TeraEval::neg_fine_eval_var(int q, int m, int c) {
    return inv(fine_eval_var(q, m, c));
}

// ---------------------------------------------------------------------------
// Models, modes and their names

namespace {

// Every form of every named model, in model order; a model without a fine
// form lists its plain and inverse functions again.
TeraEval::Eval* const kModelFuncs[TeraEval::NUM_MODELS][NUM_FORMS] = {
    {TeraEval::eval_query, TeraEval::neg_eval_query, TeraEval::eval_query,
     TeraEval::neg_eval_query},
    {TeraEval::eval_query_raw, TeraEval::neg_eval_query_raw, TeraEval::fine_eval_query_raw,
     TeraEval::neg_fine_eval_query_raw},
    {TeraEval::eval_short, TeraEval::neg_eval_short, TeraEval::fine_eval_short,
     TeraEval::neg_fine_eval_short},
    {TeraEval::eval_em_query, TeraEval::neg_eval_em_query, TeraEval::eval_em_query,
     TeraEval::neg_eval_em_query},
    {TeraEval::eval_mean, TeraEval::neg_eval_mean, TeraEval::eval_mean, TeraEval::neg_eval_mean},
    {TeraEval::eval_em_entry, TeraEval::neg_eval_em_entry, TeraEval::eval_em_entry,
     TeraEval::neg_eval_em_entry},
    {TeraEval::eval_long, TeraEval::neg_eval_long, TeraEval::fine_eval_long,
     TeraEval::neg_fine_eval_long},
    {TeraEval::eval_entry, TeraEval::neg_eval_entry, TeraEval::eval_entry,
     TeraEval::neg_eval_entry},
    {TeraEval::eval_entry_raw, TeraEval::neg_eval_entry_raw, TeraEval::fine_eval_entry_raw,
     TeraEval::neg_fine_eval_entry_raw},
    {TeraEval::eval_union, TeraEval::neg_eval_union, TeraEval::eval_union,
     TeraEval::neg_eval_union},
    {TeraEval::eval_maximum, TeraEval::neg_eval_maximum, TeraEval::eval_maximum,
     TeraEval::neg_eval_maximum},
    {TeraEval::eval_minimum, TeraEval::neg_eval_minimum, TeraEval::eval_minimum,
     TeraEval::neg_eval_minimum},
    {TeraEval::eval_product, TeraEval::neg_eval_product, TeraEval::eval_product,
     TeraEval::neg_eval_product},
    {TeraEval::eval_geo, TeraEval::neg_eval_geo, TeraEval::eval_geo, TeraEval::neg_eval_geo},
    {TeraEval::eval_errors, TeraEval::neg_eval_errors, TeraEval::eval_errors,
     TeraEval::neg_eval_errors},
    {TeraEval::eval_raw, TeraEval::neg_eval_raw, TeraEval::fine_eval_raw,
     TeraEval::neg_fine_eval_raw},
    {TeraEval::eval_redundant, TeraEval::neg_eval_redundant, TeraEval::fine_eval_redundant,
     TeraEval::neg_fine_eval_redundant},
    {TeraEval::eval_partial, TeraEval::neg_eval_partial, TeraEval::fine_eval_partial,
     TeraEval::neg_fine_eval_partial},
    {TeraEval::eval_bias, TeraEval::neg_eval_bias, TeraEval::fine_eval_bias,
     TeraEval::neg_fine_eval_bias},
    {TeraEval::eval_swap_bias, TeraEval::neg_eval_swap_bias, TeraEval::fine_eval_swap_bias,
     TeraEval::neg_fine_eval_swap_bias},
    {TeraEval::eval_var, TeraEval::neg_eval_var, TeraEval::fine_eval_var,
     TeraEval::neg_fine_eval_var},
};

// Model and form of a named model's function; false for any other function.
// The plain and inverse slots are searched first, so a ratio model's
// function, which fills its fine slots too, is found as plain or inverse.
bool find_func(TeraEval::Eval* eval, int& model, int& form) {
    for (int f = 0; f < NUM_FORMS; ++f)
        for (int i = 0; i < TeraEval::NUM_MODELS; ++i)
            if (kModelFuncs[i][f] == eval) {
                model = i;
                form = f;
                return true;
            }
    return false;
}

}  // namespace

TeraEval::Eval* TeraEval::get_model_func(Model model, int inverse) {
    if (model < 0 || model >= NUM_MODELS)
        return nullptr;
    return kModelFuncs[model][inverse ? INVERSE : PLAIN];
}

TeraEval::Model TeraEval::get_swap_model(Model model) {
    switch (model) {
    case QUERY: return ENTRY;
    case ENTRY: return QUERY;
    case QUERY_RAW: return ENTRY_RAW;
    case ENTRY_RAW: return QUERY_RAW;
    case SHORT: return LONG;
    case LONG: return SHORT;
    case EM_QUERY: return EM_ENTRY;
    case EM_ENTRY: return EM_QUERY;
    case BIAS: return SWAP_BIAS;
    case SWAP_BIAS: return BIAS;
    default: return model >= 0 && model < NUM_MODELS ? model : UNKNOWN;
    }
}

TeraEval::Eval* TeraEval::swap_model_func(Eval* eval) {
    int model, form;
    if (!find_func(eval, model, form))
        return eval;
    return kModelFuncs[get_swap_model((Model)model)][form];
}

TeraEval::Eval* TeraEval::fine_model_func(Eval* eval) {
    int model, form;
    if (!find_func(eval, model, form))
        return eval;
    return kModelFuncs[model][form == INVERSE || form == FINE_INVERSE ? FINE_INVERSE : FINE];
}

int TeraEval::needs_entry_length(Eval* eval) {
    return eval != eval_query;
}

TeraEval::Mode TeraEval::get_mode(const char* name, Model* defmodel) {
    if (defmodel)
        *defmodel = MAXIMUM;
    if (!name)
        return LEVENSHTEIN;
    char buf[MAX_NAME + 1];
    lower_copy(buf, name);
    for (int i = 0; i < kNumModes; ++i) {
        const ModeInfo& mode = kModes[i];
        if (same(buf, mode.name) || (mode.alias && same(buf, mode.alias))) {
            if (defmodel)
                *defmodel = mode.model;
            return (Mode)i;
        }
    }
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "No such mode: '%s' taking default levenshtein\n", name);
    return LEVENSHTEIN;
}

const char* TeraEval::get_mode_name(int mode) {
    return mode >= 0 && mode < kNumModes ? modeNames[mode] : nullptr;
}

TeraEval::Model TeraEval::get_model_enum(const char* name) {
    if (!name)
        return MAXIMUM;
    char buf[MAX_NAME + 1];
    lower_copy(buf, name);
    for (const ModelName& entry : kModelNames)
        if (same(buf, entry.name))
            return entry.model;
    return UNKNOWN;
}

const char* TeraEval::get_model_name(int model) {
    return model >= 0 && model < NUM_MODELS ? modelNames[model] : nullptr;
}

// ---------------------------------------------------------------------------
// Weights, penalties and tuning

int TeraEval::redundant(int length) {
    return length < 0 ? 0 : redundant_length[length > 255 ? 255 : length];
}

int TeraEval::length_reduction(int diff) {
    return lr(diff);
}

int TeraEval::strong_reduction(int diff) {
    return sr(diff);
}

int TeraEval::set_length_bias(int from, int to, int value) {
    if (value < -100 || value > 255)
        return -1;
    if (from < 0)
        from = 0;
    if (to < 0)
        to = from < 256 ? from + 1 : 256;
    if (to > 256)
        to = 256;
    for (int i = from; i < to; ++i)
        bias_length_bias[i] = value;
    return value;
}

int TeraEval::get_length_bias(int length) {
    return length < 0 ? -1 : bias_length_bias[length > 255 ? 255 : length];
}

int TeraEval::set_bias_base_model(const char* name) {
    Model model = get_model_enum(name);
    if (model == UNKNOWN || is_bias_model(model) ||
        (model == VAR && is_bias_model(var_model_name)))
        return -1;
    bias_base_model = model;
    bias_base_func = get_model_func(model, 0);
    bias_base_fine_func = fine_model_func(bias_base_func);
    return 0;
}

TeraEval::Model TeraEval::get_bias_base_model() {
    return bias_base_model;
}

int TeraEval::set_var_model(const char* name) {
    if (!name)
        return -1;
    Model model = get_model_enum(name);
    if (model == UNKNOWN || model == VAR || (is_bias_model(model) && bias_base_model == VAR))
        return -1;
    var_model_name = model;
    var_func = get_model_func(model, 0);
    return 0;
}

const char* TeraEval::get_var_model() {
    return get_model_name(var_model_name);
}

// ---------------------------------------------------------------------------
// Pruning by length and the phonetic blend

int TeraEval::overlap(Eval* func, int from1, int to1, int from2, int to2) {
    if (to1 <= from1 || to2 <= from2)
        return 0;
    int len = min_of(to1, to2) - max_of(from1, from2);
    if (len <= 0)
        return 0;
    return or_raw(func)(to1 - from1, len, to2 - from2);
}

int TeraEval::can_satisfy(Eval* func, int q, int c, int min_value) {
    return or_raw(func)(q, min_of(q, c), c) >= min_value ? 1 : 0;
}

int TeraEval::get_min_hits(Eval* eval, int q, int c, int min_value) {
    eval = or_raw(eval);
    int m = min_of(q, c);
    // Below 0 the answer is 1 whatever the model says; a model clamped at 0
    // would otherwise keep the walk going for ever.
    while (m > 0 && eval(q, m - 1, c) >= min_value)
        --m;
    if (q > c)
        m -= q - c;
    return m < 1 ? 1 : m;
}

int TeraEval::get_max_query(Eval* eval, int c, int min_value, int max_query) {
    eval = or_raw(eval);
    int q = c;
    while (q < max_query && eval(q + 1, c, c) >= min_value)
        ++q;
    return q;
}

void TeraEval::limit_lengths(Eval* func, int query_len, int min_value, int& len_min,
                             int& len_max) {
    while (len_max > 0 && !can_satisfy(func, query_len, len_max, min_value))
        --len_max;
    while (len_min < len_max && !can_satisfy(func, query_len, len_min, min_value))
        ++len_min;
}

int TeraEval::phone_eval(int orig_value, int phone_value, int orig_weight) {
    static int max_diff =
        ZodTracer::announce("MAX_PHONETIC_DIFF", &max_diff, __FILE__, __LINE__);
    long long d = max_diff ? max_diff : 30;
    long long p = orig_value - d > phone_value ? orig_value - d : phone_value;
    long long o = p - d > orig_value ? p - d : orig_value;
    return (int)(((100LL - orig_weight) * p + (long long)orig_weight * o) / 100);
}

// ---------------------------------------------------------------------------
// Tables built at library load

int TeraEval::init() {
    zod_string_init();
    for (int i = 0; i < kNumModes; ++i)
        if (get_mode(modeNames[i], nullptr) != i)
            throw ZodException("Inconsistent mode and model names");
    for (int i = 0; i < NUM_MODELS; ++i)
        if (get_model_enum(modelNames[i]) != i)
            throw ZodException("Inconsistent mode and model names");

    // The first tokens weigh almost 255, later ones 85.
    double s = 0;
    redundant_length[0] = 0;
    for (int j = 1; j < 256; ++j) {
        s = (s + 85) + 170 * std::exp(-(double)j * j / 100);
        redundant_length[j] = (int)s;
    }
    s = 0;
    fine_red_length[0] = 0;
    for (int l = 1; l < 4096; ++l) {
        s = (s + 85) + 170 * std::exp(-(double)l * l / 25600);
        fine_red_length[l] = (int)s;
    }
    return 1;
}

namespace {

// Runs init before the static initialisers of the other word-layer files,
// which may already score comparisons.
struct TeraEvalLoader {
    TeraEvalLoader() { TeraEval::sInitialized = TeraEval::init(); }
};

__attribute__((init_priority(1000))) TeraEvalLoader tera_eval_loader;

}  // namespace

// ---------------------------------------------------------------------------
// Explanation of a fine score

namespace {

void explain_length_reduction(ZodReporter* rep, int x) {
    ZodReporter::ev_iprintf(
        rep,
        "Length reduction (x = %d) = %d => x for x <= 8 decreasing cost for x > 8 to a maximum "
        "of 48.",
        x, lr(x));
}

int explain_partial(ZodReporter* rep, int q, int m, int e) {
    int qr = sr(q / 255), er = sr(e / 255);
    ZodReporter::ev_iprintf(rep,
                            "PARTIAL model to calculate final score. Strong reduction 4 points "
                            "for x <= 8 and up to a maximum of 128.");
    ZodReporter::ev_iprintf(rep, "Entry reduction (%d): strong reduction (entry length (%d) / 255)",
                            er, e);
    ZodReporter::ev_iprintf(rep, "Query reduction (%d): strong reduction (query length (%d) / 255)",
                            qr, q);
    int lo = min_of(q, e), hi = max_of(q, e);
    long long r = 0;
    if (q < e) {
        if (lo)
            r = (long long)(255 - er) * m / q + qr;
        ZodReporter::ev_iprintf(rep,
                                "Quality (%d) = (255 - entry reduction (%d)) * match length (%d) / "
                                "query length (%d) + query reduction(%d)",
                                (int)r, er, m, q, qr);
    } else {
        if (lo)
            r = (long long)(255 - qr) * m / e + er;
        ZodReporter::ev_iprintf(rep,
                                "Quality (%d) = (255 - query reduction (%d)) * match length (%d) / "
                                "entry length (%d) + entry reduction(%d)",
                                (int)r, qr, m, e, er);
    }
    if (r > 255 || (r == 255 && m != hi && m != lo))
        ZodReporter::ev_iprintf(rep, "Reduced final quality to 254 to indicate it is not a perfect hit");
    return 0;
}

int explain_bias(ZodReporter* rep, bool swap, int q, int m, int e) {
    int len = swap ? q : e;
    int o = swap ? TeraEval::bias_base_fine_func(e, m, q) : TeraEval::bias_base_fine_func(q, m, e);
    int b = TeraEval::bias_length_bias[table_index(len / 256)];
    ZodReporter::ev_iprintf(rep, swap ? "SWAP BIAS model to calculate final score"
                                      : "BIAS model to calculate final score");
    ZodReporter::ev_iprintf(rep,
                            swap ? "reduced length (%d) = query length (%d) / 256"
                                 : "reduced length (%d) = entry length (%d) / 256",
                            len / 256, len);
    ZodReporter::ev_iprintf(rep,
                            "original length (%d) = 255 * match_weight (%d) / (MAXIMUM(query length "
                            "(%d), entry length (%d)) (MAX = %d) )",
                            o, m, q, e, max_of(q, e));
    ZodReporter::ev_iprintf(rep,
                            swap ? "Bias length (%d) for reduced query length (%d)"
                                 : "Bias length (%d) for reduced entry length (%d)",
                            b, len / 256);
    return bias_of(o, b);
}

}  // namespace

int TeraEval::print_fine_eval_model(Model model, ZodReporter* rep, int qual, int q, int m, int e) {
    switch (model) {
    case QUERY:
        ZodReporter::ev_iprintf(rep,
                                "QUERY model to calculate final score: quality (%d) = (255 * match "
                                "length (%d))  / query length (%d)",
                                qual, m, q);
        return 0;
    case QUERY_RAW:
        ZodReporter::ev_iprintf(rep,
                                "QUERY RAW model to calculate final score: quality (%d) = 255 - "
                                "(query length (%d) + match length (%d)) / 255",
                                qual, q, m);
        return 0;
    case SHORT:
        ZodReporter::ev_iprintf(rep,
                                "SHORT model to calculate final score: quality (%d) = (255 * match "
                                "length (%d))  / query length (%d) - length reduction ((entry length "
                                "(%d) - match_length (%d)) / 255)",
                                qual, m, q, e, m);
        explain_length_reduction(rep, (int)(((long long)e - m) / 255));
        return 0;
    case EM_QUERY:
        ZodReporter::ev_iprintf(rep,
                                "EM_QUERY model to calculate final score: quality (%d) = (255 * 8 * "
                                "match length (%d))  / (7 * query length(%d) + entry length (%d))",
                                qual, m, q, e);
        return 0;
    case MEAN:
        ZodReporter::ev_iprintf(rep,
                                "MEAN model to calculate final score: quality (%d) = (255 * 2 * "
                                "match length (%d))  / (query length (%d) + entry length (%d))",
                                qual, m, q, e);
        return 0;
    case EM_ENTRY:
        ZodReporter::ev_iprintf(rep,
                                "EM_ENTRY model to calculate final score: quality (%d) = (255 * 8 * "
                                "match length (%d))  / (query length (%d) + 7 * entry length(%d))",
                                qual, m, q, e);
        return 0;
    case LONG: {
        int x = (int)(((long long)q - m) / 255);
        ZodReporter::ev_iprintf(rep,
                                "LONG model to calculate final score: quality (%d) = (255 * match "
                                "length(%d))  / entry length(%d) - length reduction (%d) ((query "
                                "length (%d) - match_length(%d)) / 255)",
                                qual, m, e, lr(x), q, m);
        explain_length_reduction(rep, x);
        return 0;
    }
    case ENTRY:
        ZodReporter::ev_iprintf(rep,
                                "ENTRY model to calculate final score: quality (%d) = (255 * match "
                                "length(%d))  / entry length (%d)",
                                qual, m, e);
        return 0;
    case ENTRY_RAW:
        ZodReporter::ev_iprintf(rep,
                                "ENTRY_RAW model to calculate final score: quality(%d) = 255 - "
                                "(entry length(%d) + match length(%d)) / 255",
                                qual, e, m);
        return 0;
    case UNION:
        ZodReporter::ev_iprintf(rep,
                                "UNION model to calculate final score: quality (%d) = (255 * match "
                                "length(%d))  / (query length (%d) + entry length (%d) - match "
                                "length (%d))",
                                qual, m, q, e, m);
        return 0;
    case MAXIMUM:
        ZodReporter::ev_iprintf(rep,
                                "MAXIMUM model to calculate final score: quality (%d) = (255 * match "
                                "length (%d))  / MAXIMUM(query length(%d), entry length(%d)) (MAX = "
                                "%d)",
                                qual, m, q, e, max_of(q, e));
        return 0;
    case MINIMUM:
        ZodReporter::ev_iprintf(rep,
                                "MINIMUM model to calculate final score: quality (%d) = (255 * match "
                                "length (%d))  / MINIMUM(query length (%d), entry length (%d)) (MIN "
                                "= %d)",
                                qual, m, q, e, min_of(q, e));
        return 0;
    case PRODUCT:
        ZodReporter::ev_iprintf(rep,
                                "PRODUCT model to calculate final score: quality (%d) = (255 * match "
                                "length (%d) * match length (%d))  / (query length (%d) * entry "
                                "length (%d))",
                                qual, m, m, q, e);
        return 0;
    case GEO:
        ZodReporter::ev_iprintf(rep,
                                "GEO model to calculate final score: quality (%d) = (255 * match "
                                "length(%d))  / square root(query length (%d) * entry length(%d)) "
                                "(square root = %.2f)",
                                qual, m, q, e, (double)std::sqrt((float)q * (float)e));
        return 0;
    case ERRORS:
        ZodReporter::ev_iprintf(rep, "ERROR model to calculate final score:");
        if (q < e) {
            ZodReporter::ev_iprintf(rep,
                                    "query length (%d) < entry length (%d) : quality (%d) = (255 * "
                                    "match length (%d))  / query length (%d)",
                                    q, e, qual, m, q);
        } else {
            int eff = (int)((long long)q - e + m);
            ZodReporter::ev_iprintf(rep,
                                    "effective length (%d) = query length (%d) - entry length (%d) "
                                    "+ match length (%d)",
                                    eff, q, e, m);
            if (eff < 1)
                ZodReporter::ev_iprintf(rep, "effective length (%d) <= 0 : quality = %d", eff,
                                        qual);
            else
                ZodReporter::ev_iprintf(rep,
                                        "quality (%d) = 255 * effective length (%d) / query length "
                                        "(%d)",
                                        qual, eff, q);
        }
        return 0;
    case RAW:
        ZodReporter::ev_iprintf(rep,
                                "RAW model to calculate final score: quality (%d) = 255 - "
                                "(MAXIMUM(query length (%d), entry length (%d)) (MAX = %d) - match "
                                "length (%d)) / 255",
                                qual, q, e, max_of(q, e), m);
        return 0;
    case REDUNDANT: {
        int hi = max_of(q, e);
        bool by_table = fine_red_by_table(q, m, e);
        int rm = by_table ? fine_red_length[m >> 4] : m;
        int rh = by_table ? fine_red_length[hi >> 4] : hi;
        ZodReporter::ev_iprintf(rep, "Redundant match length (%d) = redundant (match length (%d))",
                                rm, m);
        ZodReporter::ev_iprintf(rep,
                                "Maximum redundant length (%d) = redundant(MAXIMUM(query length "
                                "(%d), entry length (%d) (MAX = %d))) ",
                                rh, q, e, hi);
        ZodReporter::ev_iprintf(rep,
                                "REDUNDANT model to calculate final score: quality (%d) = (255 * "
                                "redundant match length (%d)) / (maximum redundant length  (%d)))",
                                qual, rm, rh);
        return 0;
    }
    case PARTIAL:
        return explain_partial(rep, q, m, e);
    case BIAS:
        return explain_bias(rep, false, q, m, e);
    case SWAP_BIAS:
        return explain_bias(rep, true, q, m, e);
    case VAR: {
        int rq = q, rm = m, re = e;
        if (!fine_var_weights(rq, rm, re))
            rq = rm = re = 0;
        ZodReporter::ev_iprintf(rep, "VAR model to calculate final score");
        ZodReporter::ev_iprintf(rep, "Redundant query length (%d) = redundant (query length (%d))",
                                rq, q);
        ZodReporter::ev_iprintf(rep, "Redundant match length (%d) = redundant (match length (%d))",
                                rm, m);
        ZodReporter::ev_iprintf(rep, "Redundant entry length (%d) = redundant (entry length (%d))",
                                re, e);
        ZodReporter::ev_iprintf(rep,
                                "Final score calculated by the internal model of the redundant "
                                "lengths:");
        print_fine_eval_model(var_model_name, rep, qual, rq, rm, re);
        return 0;
    }
    default:
        ZodReporter::ev_iprintf(rep, "Unknown or user specified model used to calculate final score.");
        return 0;
    }
}
