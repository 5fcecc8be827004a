// Form evaluation: a form, a query graph with field hits and a field cache,
// all read from the input, run through evaluate and detect (at two offsets).
//
// Input, byte by byte (a missing byte reads as 0): field count, then per field
// a weight (two bytes, signed) and a flag byte; the form's flags, default
// weight, minimum quality and model; the words of the query; the edges (from,
// length, origin, groups of a quality and candidates of ids, where ranges,
// unsorted ids, record 0 and the invalid id may appear); the cache (entries,
// the record-to-entry divisor, empty and completion tests); the detection
// offset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t* d, size_t n) : data(d), size(n) {}
    int next() { return pos < size ? data[pos++] : 0; }
    int next16() {
        int hi = next();
        return static_cast<int16_t>((hi << 8) | next());
    }
    Large next_id() {
        switch (next() & 7) {
        case 0:
            return 0;
        case 1:
            return 0xFFFFFFFFU;
        case 2:
            return static_cast<Large>(next16()) & 0xFFFFFFFFU;
        default:
            return static_cast<Large>(next() % 24);
        }
    }
    bool done() const { return pos >= size; }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

const char* const kModels[] = {"MEAN", "LONG", "SHORT", "QUERY", "MAXIMUM", "PRODUCT", "GEO", "nonsense"};

TeraResult* edge_result(TeraScanGraph* g, int from, int to, int origin) {
    TeraScanGraph::Edge* e = g->get_edge(from, to, origin, 0, 0);
    if (e == nullptr) {
        e = new TeraScanGraph::Edge(to, new TeraResult("q", 0, 1000, 255, nullptr), origin, 0, 0);
        g->get_node(from)->add(e);
    }
    return e->get_result();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    TeraFlexConfig cfg;
    const int fields = 1 + in.next() % 6;
    cfg.set_num_fields(fields);
    for (int f = 0; f < fields; ++f) {
        cfg.set_field_weight(f, in.next16());
        int flags = in.next();
        cfg.set_field_mandatory(f, flags & 1);
        cfg.set_field_additive(f, flags & 2);
        cfg.set_query_mandatory(f, flags & 4);
        cfg.set_field_secondary(f, flags & 8);
    }
    int global = in.next();
    cfg.set_no_dedup(global & 1);
    cfg.set_completion(global & 2);
    cfg.set_def_weight(in.next16());
    cfg.set_min_qual(in.next() - 16);
    cfg.set_eval_model(kModels[in.next() % 8]);

    // Words separated by blanks; up to 80 parts so that the 64-part cap is met.
    const int parts = 1 + in.next() % 80;
    std::string text;
    std::vector<int> pos;
    for (int p = 0; p < parts; ++p) {
        pos.push_back(static_cast<int>(text.size()));
        int len = in.next() % 8;
        for (int k = 0; k < len; ++k)
            text += static_cast<char>(in.next() | 1);  // no NUL inside the text
        text += ' ';
    }
    pos.push_back(static_cast<int>(text.size()));
    std::unique_ptr<TeraScanGraph> graph(new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS | (global & 4 ? 8 : 0),
                                                           text.c_str(), 0, 1000, 255, TeraScanGraph::NO_ORIGIN));
    graph->init(static_cast<int>(pos.size()));
    for (size_t i = 0; i < pos.size(); ++i)
        graph->set_char_pos(static_cast<int>(i), pos[i]);

    const int edges = in.next() % 48;
    for (int k = 0; k < edges && !in.done(); ++k) {
        int from = in.next() % parts;
        int to = from + 1 + in.next() % 4;
        if (to > parts)
            to = parts;
        int origin = in.next() % (fields + 2) - 1;  // -1 and fields: no field of the form
        TeraResult* r = edge_result(graph.get(), from, to, origin);
        const int groups = 1 + in.next() % 3;
        for (int g = 0; g < groups; ++g) {
            int quality = in.next();
            const int cands = 1 + in.next() % 3;
            for (int c = 0; c < cands; ++c) {
                int n = in.next() % 6;
                static const char* const reps[] = {"a", "b|x", "", nullptr};
                const char* rep = reps[in.next() % 4];
                if (n == 0) {
                    r->add(quality, TeraCand::create_null_cand(rep));
                    continue;
                }
                Large* ids = static_cast<Large*>(r->alloc(static_cast<size_t>(n) * sizeof(Large)));
                for (int i = 0; i < n; ++i)
                    ids[i] = in.next_id();
                r->add(quality, n == 1 ? new TeraCand(ids[0], rep) : new TeraCand(n, ids, rep));
            }
        }
    }

    const int cache_field = in.next() % (fields + 1) - 1;
    const Large entries = static_cast<Large>(in.next() % 32);
    const int divisor = 1 + in.next() % 8;
    const int hooks = in.next();
    TeraFlexCache cache([hooks](Large r) { return (hooks & 1) && r % 3 == 0; });
    cache.init(entries, [divisor](Large r) { return r / static_cast<Large>(divisor); });
    if (hooks & 2)
        cache.set_completion_hook([hooks](Large r) { return static_cast<int>(r * 37 + hooks) % 300 - 40; });
    bool cached = cache_field >= 0 && cache.cache_graph(graph.get(), cache_field) == 0;
    const int offset = in.next() % (parts + 2) - 1;

    auto name = [](Large r) { return r % 5 == 0 ? nullptr : "name"; };
    {
        TeraFlexForm form(&cfg);
        form.init(graph.get(), 0);
        if (cached)
            form.add_cache(&cache, cache_field);
        std::unique_ptr<TeraResult> result(new TeraResult("query", 1, 50, 255, nullptr));
        if (global & 8)
            result->add_literal_matches();
        form.evaluate(result.get(), name);
    }
    for (int off : {0, offset}) {
        TeraFlexForm form(&cfg);
        form.init(graph.get(), off);
        if (cached)
            form.add_cache(&cache, cache_field);
        form.detect(graph.get(), name);
    }
    return 0;
}
