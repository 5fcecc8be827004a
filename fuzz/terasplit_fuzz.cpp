// Query text from users split into words and nodes, through the identity map
// and through a Unicode test map with vanishing, expanding and query syntax
// characters. The first four bytes choose the options, the map, extra marks,
// an added separator and a completion marker; the rest is the query. The
// result's invariants are checked (a broken one traps), then it is mirrored,
// printed, cut into words and thinned out.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef TeraMap::Sequence Sequence;

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Letters and digits with tokens (upper case folded), blank and '-' without,
// U+00DF to s s, U+00E6 to a e, U+00E9 to e, U+00B7 vanishing, U+00BF a
// wildcard, '#' a wild sequence followed by x, and the glob characters.
class TestMap {
public:
    TestMap() {
        map.numToken = 1;
        for (char c = 'a'; c <= 'z'; ++c)
            token(c);
        for (char c = '0'; c <= '9'; ++c)
            token(c);
        for (char c = 'A'; c <= 'Z'; ++c)
            map.tokenMap[(int)c] = map.tokenMap[c - 'A' + 'a'];
        Sequence s = map.tokenMap[(int)'s'];
        Sequence a = map.tokenMap[(int)'a'];
        Sequence e = map.tokenMap[(int)'e'];
        uni[0xDF] = s | s << 8;
        uni[0xE6] = a | e << 8;
        uni[0xE9] = e;
        uni[0xB7] = 0;
        uni[0xBF] = (Sequence)TeraToken::WILDCARD << 8;
        map.tokenMap[(int)'?'] = (Sequence)TeraToken::WILDCARD << 8;
        map.tokenMap[(int)'['] = (Sequence)TeraToken::ALT_START << 8;
        map.tokenMap[(int)']'] = (Sequence)TeraToken::ALT_STOP << 8;
        map.tokenMap[(int)'*'] = (Sequence)TeraToken::WILDSEQUENCE << 8;
        map.tokenMap[(int)'|'] = (Sequence)TeraToken::WORD_SEP << 8;
        map.tokenMap[(int)'#'] =
            (Sequence)TeraToken::WILDSEQUENCE << 8 | map.tokenMap[(int)'x'] << 16;
        map.tokenMap[0xC2] = TeraMap::LEAD_BYTE_MARK;
        map.tokenMap[0xC3] = TeraMap::LEAD_BYTE_MARK;
        for (auto& [cp, seq] : uni)
            if (seq != 0)
                map.blockIndex.in_order_count((Large)cp);
        VInt slots = map.blockIndex.prepare();
        map.unicodeMap = static_cast<Sequence*>(zod_alloc((size_t)slots * sizeof(Sequence), 0));
        for (auto& [cp, seq] : uni)
            if (seq != 0)
                map.unicodeMap[map.blockIndex.in_order_insert((Large)cp)] = seq;
        map.blockIndex.finish();
    }

    TeraMap map;

private:
    std::map<int, Sequence> uni;

    void token(char c) {
        int t = map.numToken++;
        map.tokenMap[(int)(unsigned char)c] = (Sequence)t;
        map.indexMap[t] = (unsigned char)c;
    }
};

void check_result(const TeraSplitResult& r) {
    check(r.logLen >= 0 && r.numNodes >= 1);
    check(r.tokPos[0] == r.tokStr && r.tokPos[r.logLen] == r.tokStr + r.tokLen);
    for (int j = 1; j <= r.logLen; ++j)
        check(r.tokPos[j - 1] < r.tokPos[j]);
    for (int j = 0; j <= r.logLen; ++j)
        check(r.nodeNum[j] >= -1 && r.nodeNum[j] < r.numNodes);
    for (int i = 0; i < r.numNodes; ++i) {
        const TeraSplitter::NodePos& p = r.nodePos[i];
        check(p.tokIn <= p.tokOut && p.tokOut <= r.logLen);
        check(p.litIn >= 0 && p.litIn <= r.litLen && p.litOut >= 0 && p.litOut <= r.litLen);
        if (i > 0) {
            check(r.nodePos[i - 1].tokOut <= p.tokIn);
            check(r.nodePos[i - 1].litOut <= p.litIn);
        }
    }
}

std::vector<std::string> words(const TeraSplitResult& r) {
    ZodAttach at;
    const char** w = nullptr;
    int n = r.get_words(&w, &at);
    check(n == r.numNodes - 1);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        check(w[i] != nullptr);
        out.push_back(w[i]);
    }
    return out;
}

void use(const TeraMap* map, int options, const char* seps, const char* markers,
         const char* text, const Token* extra) {
    TeraSplitResult r(text);
    TeraSplitter splitter(seps, markers, map, options);
    int rc = splitter.convert(&r, extra);
    check(rc == r.logLen);
    splitter.get_next_sep_pos(text);
    if (rc < 0)
        return;
    check_result(r);
    std::vector<std::string> forward = words(r);
    r.print(ZodReporter::null());
    for (int p = -1; p <= r.logLen + 1; ++p)
        r.get_node_num(p);

    TeraSplitResult rev;
    check(rev.init_rev(&r) == 0);
    if (r.logLen > 0) {
        std::vector<std::string> back = words(rev);
        check(std::vector<std::string>(back.rbegin(), back.rend()) == forward);
        rev.print(ZodReporter::null());
    }

    if (r.numNodes >= 3) {
        check(r.remove_node_data(1) == 0);
        for (int j = 0; j <= r.logLen; ++j)
            check(r.nodeNum[j] >= -1 && r.nodeNum[j] < r.numNodes);
        words(r);
    }
    check(r.remove_inner_nodes() == 0);
    for (int j = 0; j <= r.logLen; ++j)
        check(r.nodeNum[j] >= -1 && r.nodeNum[j] < r.numNodes);
    words(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZodReporter::clear_default(), true);
    static TestMap test_map;
    (void)quiet;
    uint8_t head[4] = {0, 0, 0, 0};
    size_t skip = size < 4 ? size : 4;
    memcpy(head, data, skip);
    std::string text(reinterpret_cast<const char*>(data + skip), size - skip);
    text = text.c_str();  // the query ends at its first zero byte

    int options = head[0] | (head[1] & 1) << 8;
    const TeraMap* map = (head[2] & 1) ? TeraMap::get_ident_map() : &test_map.map;
    char seps[2] = {(char)head[3], 0};
    char markers[2] = {(char)((head[2] >> 4) ? "#,;.!/+@~"[(head[2] >> 4) % 9] : 0), 0};
    std::vector<Token> extra;
    if (head[2] & 2) {
        // Extra marks from the bytes themselves, so that the fuzzer steers them.
        for (unsigned char c : text)
            extra.push_back((Token)((c >> 2) & 3));
        extra.push_back(0);
    }
    use(map, options, seps, markers, text.c_str(), extra.empty() ? nullptr : extra.data());

    // The convenience form: blank always a separator, options cut to five bits.
    TeraSplitResult plain(text.c_str(), options, map, seps, markers);
    if (plain.logLen >= 0)
        check_result(plain);
    return 0;
}
