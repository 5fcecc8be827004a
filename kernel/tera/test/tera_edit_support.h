// Test helpers of the edit-distance dictionary: readers over vectors, a
// capturing reporter, generated and dictionary word lists, and a check that
// a built or read dictionary holds exactly the entries it was given.
//
// Test-only; single-threaded helpers.
#ifndef TERA_EDIT_SUPPORT_H
#define TERA_EDIT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace tera_edit_test {

typedef std::vector<std::pair<std::string, Large>> Lines;

// Lines (text, record id) in order; a text "\x01BAD" is reported corrupted.
class VectorReader : public TeraReader {
public:
    explicit VectorReader(Lines lines) : data(std::move(lines)) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= data.size()) return 0;
        *string = data[pos].first.c_str();
        *info = data[pos].second;
        *line_num = (VInt)pos;
        ++pos;
        return data[pos - 1].first == "\x01" "BAD" ? -1 : 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)data.size(); }

    Lines data;
    size_t pos = 0;
};

struct AliasPair {
    const char* to;  // may be null
    const char* from;
    int penalty;
};

class VectorAliasReader : public TeraAliasReader {
public:
    explicit VectorAliasReader(std::vector<AliasPair> pairs) : data(std::move(pairs)) {}
    int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override {
        if (pos >= data.size()) return 0;
        *to = data[pos].to;
        *from = data[pos].from;
        if (penalty) *penalty = data[pos].penalty;
        *line_num = (VInt)pos;
        ++pos;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    std::vector<AliasPair> data;
    size_t pos = 0;
};

// Collects everything printed.
class StringReporter : public ZodReporter {
public:
    int report_func(const char* text) override {
        out += text;
        return 0;
    }
    int event_func(const char* text, const char*) override {
        out += text;
        return 0;
    }
    std::string out;
};

// Distinct words over a small alphabet, lengths 1..max_len, ids from 1.
inline Lines generated_words(int num, int max_len, unsigned seed, const char* alphabet = "abcd") {
    srand(seed);
    std::set<std::string> seen;
    Lines lines;
    int na = (int)strlen(alphabet);
    while ((int)lines.size() < num) {
        int len = 1 + rand() % max_len;
        std::string w;
        for (int i = 0; i < len; ++i) w += alphabet[rand() % na];
        if (seen.insert(w).second) lines.emplace_back(w, (Large)lines.size() + 1);
    }
    return lines;
}

// Every step-th word of the system word list, as lines with ids from 1;
// empty when the list is missing.
inline Lines dictionary_words(int step) {
    std::ifstream in("/usr/share/dict/american-english");
    Lines lines;
    std::string w;
    for (int i = 0; std::getline(in, w); ++i)
        if (i % step == 0 && !w.empty()) lines.emplace_back(w, (Large)lines.size() + 1);
    return lines;
}

// The record ids of a slot.
inline std::vector<Large> ids_of(const TeraEdit& edit, Large slot) {
    const Large* ids = nullptr;
    Large n = edit.infoHandle ? edit.infoHandle->get_array(slot, &ids) : 0;
    return std::vector<Large>(ids, ids + n);
}

// The dictionary holds exactly the distinct texts of `lines` (under the
// map, literally), each in one slot of its own length, with the ids of its
// lines; slot and record id lead to each other.
inline void expect_entries(const TeraEdit& edit, const Lines& lines) {
    std::map<std::string, std::set<Large>> want;
    ZodAttach at;
    for (const auto& l : lines) {
        const char* norm = edit.mapConfig.normalize(l.first.c_str(), true, &at);
        want[norm].insert(l.second);
    }
    std::map<std::string, Large> found;
    for (Large slot = 0; slot < edit.numEntry; ++slot) {
        const char* text = edit.get_entry(slot, &at);
        std::vector<Large> ids = ids_of(edit, slot);
        if (!text) {
            ASSERT_TRUE(ids.empty()) << "slot " << slot;
            continue;
        }
        ASSERT_TRUE(found.emplace(text, slot).second) << "twice: " << text;
        // The slot lies in the class of its length.
        int len = edit.mapConfig.alt_len(text, true);
        ASSERT_GE(slot, (Large)edit.lengthSum[len - 1]) << text;
        ASSERT_LT(slot, (Large)edit.lengthSum[len]) << text;
        auto it = want.find(text);
        ASSERT_NE(it, want.end()) << "unexpected " << text;
        ASSERT_EQ(std::set<Large>(ids.begin(), ids.end()), it->second) << text;
        EXPECT_EQ(edit.is_equiv(text, slot), 1) << text;
        for (Large id : ids) {
            if (edit.infoHandle->reverseInfo) {
                const char* by_id = edit.get_string(id, &at);
                ASSERT_NE(by_id, nullptr) << id;
                EXPECT_STREQ(by_id, text);
            }
        }
    }
    EXPECT_EQ(found.size(), want.size());
    if (edit.sortedEntries) {
        // The alphabetical order runs over every slot once, texts ascending.
        std::vector<bool> seen(edit.numEntry, false);
        const char* prev = nullptr;
        for (Large i = 0; i < edit.numEntry; ++i) {
            Large slot = edit.sortedEntries[i];
            ASSERT_LT(slot, edit.numEntry);
            ASSERT_FALSE(seen[slot]);
            seen[slot] = true;
            const char* text = edit.get_entry(slot, &at);
            if (!text) {
                ASSERT_EQ(prev, nullptr) << "empty slots sort first";
                continue;
            }
            if (prev) {
                EXPECT_LE(edit.mapConfig.compare(prev, text, true), 0) << prev << " " << text;
            }
            prev = text;
        }
    }
}

}  // namespace tera_edit_test

#endif
