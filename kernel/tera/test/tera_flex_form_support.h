// Test helpers for the form evaluation: scan graphs of a query of words with
// field edges, and reading results and graphs back as plain vectors.
#ifndef TERA_FLEX_FORM_SUPPORT_H
#define TERA_FLEX_FORM_SUPPORT_H

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace tera_flex_test {

// A graph over the words of a query joined by blanks: node i at the start of
// word i, the last node at the end of the text. The text lives in the holder.
struct QueryGraph {
    std::string text;
    std::unique_ptr<TeraScanGraph> graph;

    explicit QueryGraph(const std::vector<std::string>& words, int opts = 0) {
        std::vector<int> pos;
        for (size_t i = 0; i < words.size(); ++i) {
            if (i > 0)
                text += ' ';
            pos.push_back(static_cast<int>(text.size()));
            text += words[i];
        }
        pos.push_back(static_cast<int>(text.size()));
        graph.reset(new TeraScanGraph(opts | TeraScanGraph::CHAR_POSITIONS, text.c_str(), 0, 1000, 255,
                                      TeraScanGraph::NO_ORIGIN));
        graph->init(static_cast<int>(pos.size()));
        for (size_t i = 0; i < pos.size(); ++i)
            graph->set_char_pos(static_cast<int>(i), pos[i]);
    }

    // The result of the edge from..to of a field, made with limits that
    // refuse nothing.
    TeraResult* edge_result(int from, int to, int field) {
        TeraScanGraph::Edge* e = graph->get_edge(from, to, field, 0, 0);
        if (e == nullptr) {
            e = new TeraScanGraph::Edge(to, new TeraResult("q", 0, 1000000, 255, nullptr), field, 0, 0);
            graph->get_node(from)->add(e);
        }
        return e->get_result();
    }

    // Adds a candidate of the ids (one id inline, several as a list).
    void hit(int from, int to, int field, int quality, const std::vector<Large>& ids, const char* rep = "x") {
        TeraResult* r = edge_result(from, to, field);
        const char* s = rep ? r->attach(rep) : nullptr;
        TeraCand* c;
        if (ids.size() == 1) {
            c = new TeraCand(ids[0], s);
        } else {
            Large* a = static_cast<Large*>(r->alloc(ids.size() * sizeof(Large)));
            std::copy(ids.begin(), ids.end(), a);
            c = new TeraCand(static_cast<int>(ids.size()), a, s);
        }
        r->add(quality, c);
    }
};

struct Scored {
    Large record;
    int quality;
    std::string str;
    auto key() const { return std::tie(record, quality, str); }
    bool operator==(const Scored& o) const { return key() == o.key(); }
    bool operator<(const Scored& o) const { return key() < o.key(); }
};

inline std::ostream& operator<<(std::ostream& os, const Scored& s) {
    return os << "{r" << s.record << " q" << s.quality << " '" << s.str << "'}";
}

// Every (record, quality, string) of a result, sorted.
inline std::vector<Scored> scored_of(const TeraResult* r) {
    std::vector<Scored> out;
    if (r == nullptr)
        return out;
    for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const Large* ids = nullptr;
            int n = c->get(&ids);
            for (int k = 0; k < n; ++k)
                out.push_back({ids[k], g->candValue, TeraCand::shown(c->repString)});
        }
    std::sort(out.begin(), out.end());
    return out;
}

// (from, to, record, quality) of every candidate on default-origin edges.
typedef std::tuple<int, int, Large, int> SpanHit;
inline std::vector<SpanHit> span_hits_of(const TeraScanGraph* g) {
    std::vector<SpanHit> out;
    for (int n = 0; n < g->get_num_nodes(); ++n)
        for (const TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next()) {
            if (e->get_origin() != g->get_default_origin_id() || e->get_result() == nullptr)
                continue;
            for (const TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
                for (const TeraCand* c = gr->candList; c; c = c->nextCand) {
                    const Large* ids = nullptr;
                    int k = c->get(&ids);
                    for (int i = 0; i < k; ++i)
                        out.push_back({n, e->get_target(), ids[i], gr->candValue});
                }
        }
    std::sort(out.begin(), out.end());
    return out;
}

inline const char* record_name(Large r) {
    static thread_local std::string s;
    s = "rec" + std::to_string(r);
    return s.c_str();
}

inline TeraEval::Eval* fine_mean() {
    return TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::MEAN, 0));
}

}  // namespace tera_flex_test

#endif
