// Test maps built straight into a TeraMap's tables, the way a compiled
// configuration fills them: tokens with display characters, byte and Unicode
// entries (lead bytes marked), glob characters, and the Unicode table built
// through the block index in two passes.
//
// Test-only; one builder per map, used by one thread.
#ifndef TERA_TEST_MAPS_H
#define TERA_TEST_MAPS_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"

namespace tera_test {

typedef TeraMap::Sequence Sequence;

// Packs up to four tokens, the first in the low byte.
inline Sequence seq(std::initializer_list<int> tokens) {
    Sequence s = 0;
    int shift = 0;
    for (int t : tokens) {
        s |= (Sequence)(t & 0xFF) << shift;
        shift += 8;
    }
    return s;
}

// Code points of a UTF-8 text.
inline std::vector<int> code_points(const std::string& utf) {
    std::vector<int> cps;
    for (const char* p = utf.c_str(); *p;) {
        int cp;
        p += TeraUtf::to_uni(&cp, p);
        cps.push_back(cp);
    }
    return cps;
}

class MapBuilder {
public:
    MapBuilder() { map.numToken = 1; }

    // A new token for each character of `chars` (UTF-8), displayed as it.
    MapBuilder& tokens(const std::string& chars) {
        for (int cp : code_points(chars)) {
            int t = map.numToken++;
            map.indexMap[t] = cp;
            entry(cp, (Sequence)t);
        }
        return *this;
    }
    // Each character of `chars` takes the tokens of `to` (both UTF-8).
    MapBuilder& maps(const std::string& chars, const std::string& to) {
        Sequence s = 0;
        int shift = 0;
        for (int cp : code_points(to)) {
            Sequence e = get(cp);
            for (; (e & 0xFF) && shift < 32; e >>= 8, shift += 8)
                s |= (e & 0xFF) << shift;
        }
        for (int cp : code_points(chars))
            entry(cp, s);
        return *this;
    }
    // Character i of `from` takes the entry of character i of `to`.
    MapBuilder& pairs(const std::string& from, const std::string& to) {
        std::vector<int> f = code_points(from);
        std::vector<int> t = code_points(to);
        for (size_t i = 0; i < f.size() && i < t.size(); ++i)
            entry(f[i], get(t[i]));
        return *this;
    }
    MapBuilder& raw(int cp, Sequence s) {
        entry(cp, s);
        return *this;
    }
    // A query syntax character for a reserved code.
    MapBuilder& glob(char c, int code) {
        entry((Token)c, (Sequence)code << 8);
        map.indexMap[code] = (Token)c;
        return *this;
    }
    MapBuilder& globs() { return glob('?', 250).glob('[', 251).glob(']', 252).glob('*', 255); }

    Sequence get(int cp) const {
        if (cp < 128)
            return map.tokenMap[cp];
        auto it = uni.find(cp);
        return it == uni.end() ? 0 : it->second;
    }

    // Fills the Unicode table; the map is then ready.
    TeraMap& build() {
        int num = map.numToken;
        map.clean();
        map.numToken = num;
        std::map<int, Sequence> used;
        for (auto& [cp, s] : uni)
            if (s != 0)
                used[cp] = s;
        for (auto& [cp, s] : used)
            EXPECT_EQ(map.blockIndex.in_order_count((Large)cp), 0);
        VInt slots = map.blockIndex.prepare();
        if (slots > 0) {
            map.unicodeMap = static_cast<Sequence*>(zod_alloc((size_t)slots * sizeof(Sequence), 0));
            for (auto& [cp, s] : used) {
                VInt slot = map.blockIndex.in_order_insert((Large)cp);
                EXPECT_GE(slot, 0);
                map.unicodeMap[slot] = s;
            }
        }
        map.blockIndex.finish();
        return map;
    }

    TeraMap map;

private:
    std::map<int, Sequence> uni;

    void entry(int cp, Sequence s) {
        if (cp < 128) {
            map.tokenMap[cp] = s;
            return;
        }
        char utf[4];
        TeraUtf::from_uni(cp, utf);
        map.tokenMap[(Token)utf[0]] = TeraMap::LEAD_BYTE_MARK;
        uni[cp] = s;
    }
};

// A token string written with its characters, '[' and ']' for the set
// brackets, '?' and '*' for the wildcards.
inline std::string toks(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '[': out.push_back((char)TeraToken::ALT_START); break;
        case ']': out.push_back((char)TeraToken::ALT_STOP); break;
        case '?': out.push_back((char)TeraToken::WILDCARD); break;
        case '*': out.push_back((char)TeraToken::WILDSEQUENCE); break;
        default: out.push_back(c);
        }
    }
    return out;
}

inline Token* tp(std::string& s) { return reinterpret_cast<Token*>(s.data()); }
inline const Token* tp(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }
inline std::string str(const Token* t) { return t ? std::string(reinterpret_cast<const char*>(t)) : "<null>"; }

}  // namespace tera_test

#endif
