// Extra hits of a record at build time: multi-word alias strings found in the
// line, and table words that span the line's separators.
#include <cstring>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr int kScanMinValue = 255;
constexpr int kScanCands = 2000;

// In every candidate group, best first, the first candidate holding infos
// pushes its first info.
int push_first_infos(TeraResult* result, DynStack<int>* cur) {
    result->high_first();
    for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* ids = nullptr;
            if (c->get(&ids) > 0 && ids) {
                if (cur->push((int)ids[0]) < 0) return -1;
                break;
            }
        }
    }
    return 0;
}

}  // namespace

int TeraMulti::scan_multi_words(const char* line, TeraAuto* scanner, DynStack<int>* cur, ZodReporter* rep) const {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, line, kScanMinValue, kScanCands, 0, -1);
    const int opts = TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE;
    int rc = scanner->scan(&graph, TeraEval::ENTRY, opts, 0, 100, addSeps, nullptr);
    if (rc < 0)
        return ZOD_ERROR("scanner->scan(&multiwords_graph, TeraEval::ENTRY, opts, 0, 100, addSeps)", rc, -1);
    ZodAttach at;
    for (int i = 0; i < graph.get_num_nodes(); ++i) {
        for (TeraScanGraph::Edge* e = graph.get_node(i)->get_first_edge(); e; e = e->get_next()) {
            const char* text = e->get_query();
            if (!text) continue;
            if (editStruct) {
                TeraResult result(text, kScanMinValue, kScanCands, 0, nullptr);
                if (editStruct->recall(&result, TeraEval::EXACT, TeraEval::QUERY, 0, 0, TeraEval::NO_ALIAS, 100,
                                       rep) < 0)
                    continue;
                if (push_first_infos(&result, cur) < 0) return ZOD_ERROR("cur->push(info)", -1, -1);
            } else if (autoStruct) {
                // Path 0 answers for absent texts too: the entry's text decides.
                unsigned id = autoStruct->get_internal_id(text);
                const char* entry = autoStruct->get_entry(id, &at);
                if (!entry || TeraMap::compare_static(mapConfig, entry, text, true) != 0) continue;
                const ZodIdMap* infos = autoStruct->get_info_handle();
                const Large* values = nullptr;
                if (infos && infos->get_array(id, &values) > 0 && cur->push((int)values[0]) < 0)
                    return ZOD_ERROR("cur->push(info)", -1, -1);
            }
        }
    }
    return 0;
}

int TeraMulti::merge_entries(const char* line, TeraAuto* speedup_auto, DynStack<int>* cur) const {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, line, kScanMinValue, kScanCands, 0, -1);
    TeraAuto* scan_auto = autoStruct ? autoStruct : speedup_auto;
    if (scan_auto) {
        const int opts = (int)TeraEval::NO_GLOB | (int)TeraAuto::IGNORE_SEPARATOR;
        int rc = scan_auto->scan(&graph, TeraEval::ENTRY, opts, 0, 100, addSeps, nullptr);
        if (rc < 0)
            return ZOD_ERROR("scan_auto->scan(&multiwords_graph, TeraEval::ENTRY, opts, 0, 100, addSeps)", rc, -1);
    } else if (editStruct) {
        int rc = editStruct->scan_sep(&graph, TeraEval::REDUNDANT, TeraEval::NO_GLOB, addSeps, 100, nullptr);
        if (rc < 0)
            return ZOD_ERROR("editStruct->scan_sep(&multiwords_graph, TeraEval::REDUNDANT, opts, addSeps,100,nullptr)",
                             rc, -1);
    } else {
        return 0;
    }
    const size_t min_len = 2 * (size_t)(addLen > 0 ? addLen : 0);
    for (int i = 0; i < graph.get_num_nodes(); ++i) {
        for (TeraScanGraph::Edge* e = graph.get_node(i)->get_first_edge(); e; e = e->get_next()) {
            // An edge over one token position is a word the record holds anyway.
            if (!e->get_result() || e->get_target() <= i + 1) continue;
            const char* text = e->get_query();
            if (!text || strlen(text) < min_len) continue;
            if (push_first_infos(e->get_result(), cur) < 0) return ZOD_ERROR("cur->push(info)", -1, -1);
        }
    }
    return 0;
}
