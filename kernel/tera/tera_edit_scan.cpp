// TeraEdit: scan of a query split into parts. Every span of consecutive parts
// that matches entries becomes an edge of the scan graph. Per end node the
// candidate entries are assembled once and run backwards through one kernel
// call per block, which counts every span ending at that node at once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_edit_reeval.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_table_strings.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"

namespace {

// Counters of every end node at once for a scan without filter: at most so
// many bytes, else the end nodes are counted one after another.
constexpr size_t kSharedPlacementBytes = 4 << 20;
// Counted blocks from which a scan's spans take their candidates on the
// caller's threads: below, a span's candidates cost less than a task.
constexpr int kMinBlocksForSpanTasks = 64;

template <class T>
T* zeroed(ZodAttach* at, long count) {
    return static_cast<T*>(at->calloc(sizeof(T) * (size_t)std::max(count, 1L)));
}

int tok_out(const TeraSplitResult* split, int node) { return split->nodePos[node].tokOut; }
int tok_in(const TeraSplitResult* split, int node) { return split->nodePos[node].tokIn; }

void add_literal(TeraResult* res, const char* span) {
    for (TeraCandGroup* g = res->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            if (c->repString && *c->repString) c->repString = strjoin(c->repString, span, '|', res);
    res->add_literal_matches();
}

}  // namespace

int TeraEdit::scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* seps,
                       int weight, ZodReporter* rep) const {
    if (!graph) return -1;
    TeraSplitResult split(graph->origQuery ? graph->origQuery : "", options, &mapConfig, seps, nullptr);
    if (split.logLen < 0 || split.numNodes < 2) return 0;
    return scan(graph, model, options, &split, weight, rep);
}

int TeraEdit::scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitResult* split,
                   int weight, ZodReporter* rep) const {
    ZodTimeSection ts("EDIT_SCAN");
    if (!graph || !split) return -1;
    if (split->logLen <= 0 || split->numNodes < 2 || !split->tokStr) {
        if (!(options & TeraEval::DONT_RESOLVE)) graph->set_resolved();
        return 0;
    }
    graph->init(split, TeraScanGraph::NO_ORIGIN, 0);
    if (numEntry == 0) {
        if (!(options & TeraEval::DONT_RESOLVE)) graph->set_resolved();
        return 0;
    }
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    const bool phonetic = phoneEdit && phoneCoding && weight < 100;
    bool had_edges = false;
    for (int i = 0; i < graph->numNodes && !had_edges; ++i)
        had_edges = graph->get_node(i)->get_num_edges() > 0;
    // Only a scan that can use it asks whether its spans list entries once.
    const bool may_skip = !phonetic && !had_edges && graph->does_use_collection();
    bool spans_unique = false;
    if (!eval || full_scan(graph, split, eval, options, may_skip ? &spans_unique : nullptr) < 0)
        return ZOD_ERROR("full_scan(graph, split, eval, options)", -1, -1);

    if (phonetic) {
        for (int i = 0; i < graph->numNodes; ++i) {
            for (TeraScanGraph::Edge* e = graph->get_node(i)->edgeList; e; e = e->nextEdge) {
                TeraResult* eres = e->hitResult;
                if (!eres) continue;
                char* code = phoneCoding->code(e->get_query(), graph);
                if (!code) continue;
                strcut(code, '|');
                TeraResult phone(code, graph->minValue, graph->numCands, graph->maxDist, nullptr);
                phoneEdit->recall(&phone, TeraEval::LEVENSHTEIN, model, 0, 0,
                                  options & ~TeraEval::DONT_RESOLVE, weight, rep);
                eres->add_phonetic(&phone, weight, get_string_hook());
                if (eres->singleQuery)
                    eres->add_query(new TeraMixQuery(eres->singleQuery, phone.singleQuery, weight, phoneCoding),
                                    1);
            }
        }
    }
    // Edges that are this scan's own spans, each listing an entry once, lose
    // nothing in their own pass (re-added, the candidates of a result that
    // caps no group keep their places): only the graph's pass is left.
    graph->dedup_unresolved(false, spans_unique);
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(graph, 0);
    if (!(options & TeraEval::DONT_RESOLVE) && infoHandle) graph->resolve(infoHandle);
    return 0;
}

int TeraEdit::full_scan(TeraScanGraph* graph, TeraSplitResult* split, TeraEval::Eval* eval,
                        int options, bool* spans_unique) const {
    if (spans_unique) *spans_unique = false;
    const int log_len = split->logLen;
    const int num_nodes = split->numNodes;
    if (log_len == 1) {
        auto res = std::make_unique<TeraResult>(graph->origQuery, 255, graph->numCands, 0, nullptr);
        if (graph->optFlags & TeraScanGraph::ALLOW_COLLECTIONS) res->use_collection();
        if (graph->optFlags & TeraScanGraph::ADD_LITERAL_MATCH) res->add_literal_matches();
        if (graph->optFlags & TeraScanGraph::ARTIFICIAL_CANDS) res->set_artificial_cands();
        int rc = exact(res.get(), split->tokStr, options | TeraEval::DONT_RESOLVE);
        if (rc < 0) return rc;
        if (graph->optFlags & TeraScanGraph::ADD_LITERAL_MATCH)
            add_literal(res.get(), graph->origQuery ? graph->origQuery : "");
        graph->add_result(0, 1, res.release());
        return 0;
    }

    const bool filtered = filterLog != 0;
    int min_value = graph->minValue;
    if (filtered) min_value = std::max(min_value, 128);
    int tok_min_len = log_len;
    for (int p = 0; p + 1 < num_nodes; ++p)
        tok_min_len = std::min(tok_min_len, tok_in(split, p + 1) - tok_out(split, p));
    if (tok_min_len < 1) tok_min_len = 1;

    int len_max = maxLength - 1;
    if (log_len < len_max)
        while (len_max > 0 && eval(log_len, std::min(len_max, log_len), len_max) < min_value) --len_max;
    int len_min = 1;
    if (len_max >= 2) {
        while (len_min < len_max && eval(tok_min_len, std::min(len_min, tok_min_len), len_min) < min_value)
            ++len_min;
    }
    if (len_max < 1) return 0;
    const int bits = TeraProc::count_levels(std::max(log_len, maxLength), 0);

    ZodAttach lat;
    VBit** pmarks = zeroed<VBit*>(&lat, num_nodes);
    // Without a filter every slot of the admissible lengths is a candidate,
    // taken one slot per block.
    const int block_log = filtered ? filterLog : 0;
    if (filtered) {
        if (!filterEdit) return ZOD_ERROR("filterEdit", -1, -1);
        if (filterEdit->scan(bits, options, len_min, len_max, eval, min_value, split, pmarks, &lat) < 0)
            return ZOD_ERROR("filterEdit->scan(bits, options, len_min, len_max, eval, min_value, split, "
                             "pmarks, &lat)",
                             -1, -1);
    } else if (numSections == 0 || !bitModule) {
        return ZOD_ERROR("bitModule", -1, -1);
    }

    int sections = 0;
    for (int len = len_min; len <= len_max; ++len)
        sections += (lengthSum[len] - lengthSum[len - 1] + 63) / 64 + (filtered ? 0 : 1);
    if (sections == 0) return 0;
    const int shift = 6 - block_log;
    ZodTimeSection ts("EDIT_REEVAL");
    EditTableau* const tableau = options & TeraEval::TRANSPOSE ? edit_distance_trans : edit_distance;
    EditReeval reeval(tableau, len_max, split->tokStr, log_len, 1);
    int* len_sum_mapped = zeroed<int>(&lat, len_max + 1);
    Large* marked_blocks = zeroed<Large>(&lat, (long)sections << shift);
    const int block = 1 << block_log;
    const int first = filtered ? filterEdit->first_section(len_min) : 0;
    TeraResult* pending = nullptr;
    std::unique_ptr<TeraResult> pending_owner;  // whatever `pending` holds at the end

    // The start nodes whose spans to `to` can reach the threshold: from the
    // answer up to to - 1.
    auto lowest_start = [&](int to) {
        const int to_pos = tok_in(split, to);
        const int max_parts_len = get_max_query(eval, len_max, min_value, to_pos);
        int low = to - 1;
        for (int from = to - 1; from >= 0; --from) {
            low = from;
            if (to_pos - tok_out(split, from) >= max_parts_len) break;
        }
        return low;
    };
    // The longest span the kernel counts for entries of length `len`: at
    // least the last part, whose span is counted from the first planes
    // whatever their number (planes the kernel did not write would hold an
    // earlier block's values).
    auto max_query_len = [&](int to, int len) {
        const int to_pos = tok_in(split, to);
        return std::max(2, std::min(to_pos, std::max(get_max_query(eval, len, min_value, to_pos),
                                                     to_pos - tok_out(split, to - 1))));
    };
    auto new_span_result = [&] {
        auto* res = new TeraResult(nullptr, graph->minValue, graph->numCands, graph->maxDist, nullptr);
        if (graph->optFlags & TeraScanGraph::ALLOW_COLLECTIONS) res->use_collection();
        if (graph->optFlags & TeraScanGraph::ARTIFICIAL_CANDS) res->set_artificial_cands();
        return res;
    };
    // The candidates of the span from `from` to `to`, counted in `proc`,
    // into `res`, with their texts; `once` tells whether they list every
    // entry once (worked out only for a caller who asks). Spans share
    // nothing they write: each has its counter and its result.
    auto fill_span = [&](TeraProc* proc, int from, int to, TeraResult* res, bool* once) -> int {
        *once = !filtered && spans_unique != nullptr;
        proc->reduce(len_sum_mapped[len_max]);
        const int span_len = tok_in(split, to) - tok_out(split, from);
        if (proc->get_cands(0, len_max, len_sum_mapped, span_len, eval, 0, res, 0) < 0)
            return ZOD_ERROR("proc->get_cands(0, len_max, len_sum_mapped, span_len, eval, 0, result, 0)", -1,
                             -1);
        if (res->num_cands() == 0) return 0;
        res->queryString = split->get_lit_string(from, to, res);
        EditReeval::map_block_result(res, marked_blocks, block_log);
        // Unfiltered, each counted slot is one entry; the unused lanes of a
        // block's last section map to entry 0, which may then come again.
        if (*once) {
            int zeros = 0;
            for (const TeraCandGroup* g = res->candGroups; g && zeros < 2; g = g->nextGroup)
                for (const TeraCand* c = g->candList; c && zeros < 2; c = c->nextCand) zeros += c->entryNumber == 0;
            *once = zeros < 2;
        }
        if (stringHandle) show_entries(res);
        if (graph->optFlags & TeraScanGraph::ADD_LITERAL_MATCH)
            add_literal(res, res->queryString ? res->queryString : "");
        return 0;
    };
    // The spans from `low` .. to - 1 to `to` that have candidates join the
    // graph; procs[from] holds the counts of the span from `from`. A span
    // without candidates leaves its result as new (the qualities it turns
    // down lie below the minimum, where the next value starts), so the next
    // span takes it.
    bool all_once = true;
    auto add_spans = [&](TeraProc* const* procs, int low, int to, int cs) -> int {
        for (int from = low; from < to && cs > 0; ++from) {
            if (!pending) {
                pending = new_span_result();
                pending_owner.reset(pending);
            }
            bool once = false;
            if (fill_span(procs[from], from, to, pending, &once) < 0) return -1;
            all_once = all_once && once;
            if (pending->num_cands() == 0) continue;
            TeraResult* res = pending;
            pending = nullptr;
            pending_owner.release();
            graph->add_result(from, to, res);
        }
        return 0;
    };
    // Whole sections: runs of slots of length `len`, cut at section ends
    // and at full blocks; `full` takes each full block.
    auto place_sections = [&](int len, int* bi, auto&& full) -> int {
        const int end = lengthSum[len];
        for (int a = lengthSum[len - 1]; a < end;) {
            const int n = std::min({end - a, 64 - a % 64, 64 - reeval.currentFill});
            if (reeval.add_block(bitModule, sectionStart[a / 64], a % 64, n) < 0)
                return ZOD_ERROR("reeval.add_block(bitModule, sectionStart[a / 64], a % 64, n)", -1, -1);
            for (int k = 0; k < n; ++k) marked_blocks[(*bi)++] = (Large)(a + k);
            a += n;
            if (reeval.currentFill > 63) full();
        }
        return 0;
    };
    auto new_counter = [&](std::vector<std::unique_ptr<TeraProc>>* counters) {
        counters->emplace_back(new TeraProc(bits, 64 * sections));
        counters->back()->reset(0);
        return counters->back().get();
    };

    // Without a filter every end node places the same whole sections: each
    // block is placed once and counted for every end node, each end node
    // with counters of its own, while those fit a few megabytes.
    const size_t counter_bytes = (size_t)std::max(bits, 3) * (size_t)sections * sizeof(VBit);
    const size_t all_counters = (size_t)num_nodes * (size_t)(num_nodes - 1) / 2;
    if (!filtered && all_counters * counter_bytes <= kSharedPlacementBytes) {
        std::vector<std::unique_ptr<TeraProc>> counters;
        std::vector<std::vector<TeraProc*>> procs((size_t)num_nodes);
        for (int to = 1; to < num_nodes; ++to)
            for (int from = 0; from < to; ++from) procs[(size_t)to].push_back(new_counter(&counters));
        // Counter section k counts the slots from blocks[k].first on: 64 of
        // one length, the last of a length fewer.
        struct Block {
            int len;
            int first;
            int count;
        };
        std::vector<Block> blocks;
        std::vector<int> max_q_len;  // by length from len_min and end node
        for (int len = len_min; len <= len_max; ++len) {
            for (int a = lengthSum[len - 1]; a < lengthSum[len]; a += 64)
                blocks.push_back({len, a, std::min(64, lengthSum[len] - a)});
            len_sum_mapped[len] = 64 * (int)blocks.size();
            for (int to = 0; to < num_nodes; ++to) max_q_len.push_back(to > 0 ? max_query_len(to, len) : 0);
        }
        // Sections are independent: each writes its own word of every
        // counter and its own stretch of marked_blocks.
        auto count_blocks = [&](EditReeval* kernel, size_t begin, size_t end) -> int {
            for (size_t k = begin; k < end; ++k) {
                const Block& b = blocks[k];
                kernel->clean(b.len);
                Large* marked = marked_blocks + (k << shift);
                for (int a = b.first; a < b.first + b.count;) {
                    const int n = std::min(b.first + b.count - a, 64 - a % 64);
                    if (kernel->add_block(bitModule, sectionStart[a / 64], a % 64, n) < 0)
                        return ZOD_ERROR("add_block(bitModule, sectionStart[a / 64], a % 64, n)", -1, -1);
                    for (int i = 0; i < n; ++i) *marked++ = (Large)(a + i);
                    a += n;
                }
                kernel->finish_section();
                const int* mq = &max_q_len[(size_t)(b.len - len_min) * (size_t)num_nodes];
                for (int to = 1; to < num_nodes; ++to)
                    kernel->process_scan(split, procs[(size_t)to].data(), (int)k, to, b.len, mq[to]);
            }
            return 0;
        };
        // The caller's threads for its long scans: a block's work grows with
        // its length.
        std::vector<int> work;
        work.reserve(blocks.size());
        for (const Block& b : blocks) work.push_back(b.len + 1);
        if (edit_count_sections(
                work, &reeval,
                [&] { return std::make_unique<EditReeval>(tableau, len_max, split->tokStr, log_len, 1); },
                count_blocks) < 0)
            return -1;
        const int cs = (int)blocks.size();
        // The spans in the serial order. Their candidates and texts (a good
        // part of a long free text's scan) are made on the caller's threads
        // too, each span into a result of its own; the graph takes them in
        // that order.
        std::vector<std::pair<int, int>> spans;  // (from, to)
        for (int to = 1; to < num_nodes && cs > 0; ++to)
            for (int from = lowest_start(to); from < to; ++from) spans.emplace_back(from, to);
        const int threads =
            cs >= kMinBlocksForSpanTasks ? std::min(zod_task_budget(), (int)spans.size()) : 1;
        if (threads <= 1) {
            for (int to = 1; to < num_nodes; ++to)
                if (add_spans(procs[(size_t)to].data(), lowest_start(to), to, cs) < 0) return -1;
            if (spans_unique) *spans_unique = all_once;
            return 0;
        }
        std::vector<std::unique_ptr<TeraResult>> made(spans.size());
        std::vector<int> answers(spans.size(), 0);
        std::vector<char> once(spans.size(), 0);
        ZodTaskPool::get().run(spans.size(), threads, [&](size_t i) {
            const auto [from, to] = spans[i];
            made[i].reset(new_span_result());
            bool listed_once = false;
            answers[i] = fill_span(procs[(size_t)to][(size_t)from], from, to, made[i].get(), &listed_once);
            once[i] = listed_once;
        });
        for (int rc : answers)
            if (rc < 0) return -1;
        for (size_t i = 0; i < spans.size(); ++i)
            if (made[i]->num_cands() > 0) graph->add_result(spans[i].first, spans[i].second, made[i].release());
        if (spans_unique) *spans_unique = std::all_of(once.begin(), once.end(), [](char c) { return c != 0; });
        return 0;
    }

    std::vector<std::unique_ptr<TeraProc>> counters;
    std::vector<TeraProc*> procs((size_t)num_nodes, nullptr);
    for (int p = 0; p + 1 < num_nodes; ++p) procs[(size_t)p] = new_counter(&counters);
    // Without bit columns the filtered blocks come from the string table.
    // The end nodes of a query mostly place the same slots again: every
    // block fetched is kept.
    std::unique_ptr<TeraTableStrings> slot_strings;
    if (filtered && !(numSections > 0 && bitModule) && stringHandle)
        slot_strings = std::make_unique<TeraTableStrings>(stringHandle, TeraTableStrings::ALL_BLOCKS);
    std::vector<const char*> block_strings((size_t)block);

    for (int to = 1; to < num_nodes; ++to) {
        // Start nodes below `low` are not counted for this end node: their
        // spans cannot reach the threshold.
        const int low = lowest_start(to);
        for (int from = low; from < to; ++from) procs[(size_t)from]->reset(0);

        int cs = 0;
        for (int len = len_min; len <= len_max; ++len) {
            reeval.clean(len);
            int bi = cs << shift;
            const int max_q_len = max_query_len(to, len);
            auto flush = [&]() {
                reeval.finish_section();
                reeval.process_scan(split, procs.data(), cs++, to, len, max_q_len);
                reeval.clean(len);
            };
            const int end = lengthSum[len];
            if (filtered) {
                const int fs = filterEdit->first_section(len);
                const int ns = filterEdit->num_sections(len);
                const VBit* marks = pmarks[to - 1];
                for (int j = 0; j < ns; ++j) {
                    for (VBit word = marks[fs + j - first]; word != 0; word &= word - 1) {
                        const int b = __builtin_ctzll(word);
                        const int base = lengthSum[len - 1] + 64 * block * j + b * block;
                        if (base >= end) break;
                        if (slot_strings) {
                            slot_strings->get((Large)base, (Large)block, block_strings.data());
                            if (reeval.add_token_block(reinterpret_cast<const Token* const*>(block_strings.data()),
                                                       block) < 0)
                                return ZOD_ERROR("reeval.add_token_block(block_strings.data(), block)", -1, -1);
                        } else if (add_block(&reeval, base) < 0) {
                            return ZOD_ERROR("add_block(&reeval, base)", -1, -1);
                        }
                        marked_blocks[bi++] = (Large)base;
                        if (reeval.currentFill > 63) flush();
                    }
                }
            } else if (place_sections(len, &bi, flush) < 0) {
                return -1;
            }
            if (reeval.finish_section() == 1) reeval.process_scan(split, procs.data(), cs++, to, len, max_q_len);
            len_sum_mapped[len] = 64 * cs;
        }
        if (add_spans(procs.data(), low, to, cs) < 0) return -1;
    }
    if (spans_unique) *spans_unique = all_once;
    return 0;
}
