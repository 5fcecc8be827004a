// Test helpers of the multi-word recall: an index built from a vector of
// record lines (info = line number from 1), generated and dictionary record
// lists with typos, and flat, comparable forms of results and graphs.
//
// Test-only. The helpers hold no shared state; each thread may build and
// flatten on its own.
#ifndef TERA_MULTI_RECALL_SUPPORT_H
#define TERA_MULTI_RECALL_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace tera_multi_recall_test {

typedef std::vector<std::string> Records;

// Swallows everything the index prints.
class QuietReporter : public ZodReporter {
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

struct BuildSpec {
    int options = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO;
    bool useAuto = false;
    const char* addSep = nullptr;
    int minAddLen = 0;
    int intervals = 0;
    int freqLimit = 0;
    const TeraMap* map = nullptr;  // null: the identity map without blank
};

// Builds an index of the records through a temporary word-list file.
inline std::unique_ptr<TeraMulti> build_index(const Records& records, const BuildSpec& spec) {
    char path[] = "/tmp/tera_multi_recall_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return nullptr;
    close(fd);
    {
        std::ofstream out(path);
        char info[16];
        for (size_t i = 0; i < records.size(); i++) {
            snprintf(info, sizeof info, "%08x", static_cast<unsigned>(i + 1));
            out << info << '\t' << records[i] << '\n';
        }
    }
    const TeraMap* map = spec.map != nullptr ? spec.map : TeraMap::get_nospace_map();
    auto multi = std::make_unique<TeraMulti>(map, ' ', nullptr, spec.useAuto ? 1 : 0);
    QuietReporter rep;
    int rc = multi->make(path, map, ' ', -1, 0, spec.options, spec.addSep, spec.minAddLen, spec.intervals,
                         spec.freqLimit, nullptr, nullptr, nullptr, &rep, 0);
    unlink(path);
    EXPECT_EQ(rc, 0) << rep.out;
    if (rc < 0)
        return nullptr;
    return multi;
}

// One candidate: quality, string and its ids (or its entry for form 3).
struct Found {
    int quality;
    std::string text;
    std::vector<Large> ids;
    bool operator<(const Found& o) const {
        if (quality != o.quality)
            return quality > o.quality;
        if (text != o.text)
            return text < o.text;
        return ids < o.ids;
    }
    bool operator==(const Found& o) const { return quality == o.quality && text == o.text && ids == o.ids; }
};

inline std::vector<Large> ids_of(const TeraCand* c) {
    if (!c->has_values())
        return c->entryNumber > 0 && c->infoArray == nullptr ? std::vector<Large>{static_cast<Large>(c->entryNumber)}
                                                             : std::vector<Large>{};
    const Large* ids = nullptr;
    int n = c->get(&ids);
    return std::vector<Large>(ids, ids + n);
}

// Every candidate of a result, best first, in a canonical order.
inline std::vector<Found> flatten(TeraResult* res) {
    std::vector<Found> out;
    for (TeraCandGroup* g = res->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.push_back({g->candValue, TeraCand::shown(c->get_string()), ids_of(c)});
    std::sort(out.begin(), out.end());
    return out;
}

// Every edge of a graph as "from-to" followed by its flattened candidates.
inline std::string flatten(const TeraScanGraph* graph) {
    std::ostringstream out;
    for (int n = 0; n < graph->get_num_nodes(); n++)
        for (const TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
            if (e->get_result() == nullptr)
                continue;
            out << n << '-' << e->get_target() << ':';
            for (const Found& f : flatten(e->get_result())) {
                out << ' ' << f.quality << '/' << f.text << '/';
                for (Large id : f.ids)
                    out << id << ',';
            }
            out << '\n';
        }
    return out.str();
}

inline std::string describe(const std::vector<Found>& found) {
    std::ostringstream out;
    for (const Found& f : found) {
        out << f.quality << ' ' << f.text << " [";
        for (Large id : f.ids)
            out << id << ' ';
        out << "]\n";
    }
    return out.str();
}

// Records of 1..max_words words drawn from `words`, repeats allowed.
inline Records random_records(const std::vector<std::string>& words, int num, int max_words, unsigned seed) {
    std::mt19937 rng(seed);
    Records out;
    for (int i = 0; i < num; i++) {
        int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_words));
        std::string r;
        for (int k = 0; k < n; k++) {
            if (k)
                r += ' ';
            r += words[rng() % words.size()];
        }
        out.push_back(r);
    }
    return out;
}

// Distinct words of 2..max_len letters over a small alphabet.
inline std::vector<std::string> generated_words(int num, int max_len, unsigned seed, const char* alphabet = "abcde") {
    std::mt19937 rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    int na = static_cast<int>(strlen(alphabet));
    while (static_cast<int>(out.size()) < num) {
        int len = 2 + static_cast<int>(rng() % static_cast<unsigned>(max_len - 1));
        std::string w;
        for (int i = 0; i < len; i++)
            w += alphabet[rng() % static_cast<unsigned>(na)];
        if (seen.insert(w).second)
            out.push_back(w);
    }
    return out;
}

// Every step-th lower-case word of the system word list (empty when absent).
inline std::vector<std::string> dictionary_words(int step, int max_count) {
    std::ifstream in("/usr/share/dict/american-english");
    std::vector<std::string> out;
    std::string w;
    for (int i = 0; std::getline(in, w) && static_cast<int>(out.size()) < max_count; i++) {
        if (i % step != 0 || w.empty())
            continue;
        bool plain = true;
        for (char c : w)
            plain = plain && c >= 'a' && c <= 'z';
        if (plain)
            out.push_back(w);
    }
    return out;
}

// A query made from a record: repeats, typos, dropped, added and swapped words.
inline std::string mutate(const std::string& record, const std::vector<std::string>& words, std::mt19937& rng) {
    std::vector<std::string> parts;
    std::istringstream in(record);
    std::string w;
    while (in >> w)
        parts.push_back(w);
    switch (rng() % 6) {
    case 0:  // typo
        if (!parts.empty()) {
            std::string& t = parts[rng() % parts.size()];
            t[rng() % t.size()] = static_cast<char>('a' + rng() % 26);
        }
        break;
    case 1:  // dropped word
        if (parts.size() > 1)
            parts.erase(parts.begin() + static_cast<long>(rng() % parts.size()));
        break;
    case 2:  // added word
        parts.insert(parts.begin() + static_cast<long>(rng() % (parts.size() + 1)), words[rng() % words.size()]);
        break;
    case 3:  // swapped words
        if (parts.size() > 1)
            std::swap(parts[0], parts[parts.size() - 1]);
        break;
    case 4:  // repeated word
        if (!parts.empty())
            parts.push_back(parts[rng() % parts.size()]);
        break;
    default:
        break;
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); i++)
        out += (i ? " " : "") + parts[i];
    return out;
}

}  // namespace tera_multi_recall_test

#endif
