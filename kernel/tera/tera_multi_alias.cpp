#include "kernel/tera/tera_multi_alias.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool is_given(const char* name) { return name != nullptr && *name != 0; }

int verbose_alias() {
    static int verbose = ZodTracer::announce("VERBOSE_MULTI_ALIAS", &verbose, __FILE__, __LINE__);
    return verbose;
}

int warn_alias_limit() {
    static int limit = ZodTracer::announce("WARN_MULTI_ALIAS", &limit, __FILE__, __LINE__);
    return limit;
}

}  // namespace

int SpanningAlias::compare(const SpanningAlias& a, const SpanningAlias& b) {
    int c = strcmp(a.from, b.from);
    return c != 0 ? c : strcmp(a.to, b.to);
}

TeraMultiAlias::TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file, int penalty,
                               const char* add_seps, int max_edit, int min_qual)
    : inFileName(memAt.attach(log_file, -1)),
      outFileName(memAt.attach(alias_file, -1)),
      scanAuto(map, nullptr),
      aliasPenalty(penalty),
      addSeps(memAt.attach(add_seps, -1)),
      maxEdit(max_edit),
      minQual(min_qual) {}

int TeraMultiAlias::initialize() {
    if (!is_given(inFileName) || !is_given(outFileName)) {
        ZodReporter::use_default()->ev_wprintf(
            "Cannot initialize decompose alias generator due to invalid files: input file '%s', output file '%s'",
            inFileName != nullptr ? inFileName : "", outFileName != nullptr ? outFileName : "");
        return -1;
    }
    if (build_auto() < 0)
        return ZOD_ERROR("build_auto()", -1, -1);
    read_alias_file();
    return 1;
}

int TeraMultiAlias::build_auto() {
    try {
        ZodFileInput input(inFileName, 10000, false);
        SingleWordReader single_reader(&input, addSeps);
        if (scanAuto.make(&single_reader, nullptr, 100, 0, nullptr, nullptr, nullptr) < 0)
            return ZOD_ERROR("scanAuto.make(&single_reader)", -1, -1);
    } catch (const ZodException&) {
        return ZOD_ERROR("ZodFileInput(inFileName)", -1, -1);
    }
    return 0;
}

void TeraMultiAlias::read_alias_file() {
    if (!is_given(outFileName) || !ZodFile::exists(outFileName))
        return;
    try {
        ZodFileInput input(outFileName, 10000, false);
        char* line = nullptr;
        while (input.read_line(&line, nullptr) >= 0) {
            if (strcount(line, '\t') != 2)
                continue;
            char* fields[3];
            if (strsplit(line, '\t', fields, 3) != 3)
                continue;
            SpanningAlias pair{memAt.attach(fields[2], -1), memAt.attach(fields[0], -1), -1};
            knownAliases[pair] = 1;
        }
    } catch (const ZodException&) {
        // An unreadable alias file gives no known pairs.
    }
}

void TeraMultiAlias::count_pair(const char* from, const char* to, int splits) {
    if (verbose_alias())
        ZodReporter::use_default()->printf("Found potential multi word alias '%s' -> '%s'", from, to);
    SpanningAlias probe{from, to, splits};
    if (knownAliases.count(probe) != 0)
        return;
    auto found = newAliases.find(probe);
    if (found != newAliases.end()) {
        ++found->second;
        return;
    }
    SpanningAlias pair{memAt.attach(from, -1), memAt.attach(to, -1), splits};
    newAliases.emplace(pair, 1);
}

int TeraMultiAlias::process_entry(const char* line) {
    if (line == nullptr)
        return 0;
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, line, minQual, 2000, 255,
                        -1);
    const int opts = TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE | TeraAutoRecall::IGNORE_SEPARATOR;
    if (scanAuto.scan(&graph, TeraEval::ENTRY, opts, maxEdit, 100, addSeps, nullptr) < 0)
        return ZOD_ERROR("scanAuto.scan(&graph, TeraEval::ENTRY, opts, maxEdit, 100, addSeps)", -1, -1);
    for (int i = 0; i < graph.numNodes; ++i) {
        for (const TeraScanGraph::Edge* edge = graph.get_node(i)->edgeList; edge != nullptr;
             edge = edge->nextEdge) {
            // A match inside one token is no multi-word alias.
            if (edge->hitResult == nullptr || edge->toTarget == i + 1)
                continue;
            const char* to = edge->get_query();
            if (to == nullptr)
                continue;
            const int splits = edge->toTarget - i - 1;
            for (const TeraCandGroup* group = edge->hitResult->get_first_group(); group != nullptr;
                 group = group->nextGroup) {
                for (const TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand)
                    count_pair(TeraCand::shown(cand->repString), to, splits);
            }
        }
    }
    return 0;
}

int TeraMultiAlias::dump(int min_confidence) {
    // The lines are formatted first so that a file that cannot be written
    // takes nothing.
    std::string lines;
    int written = 0;
    for (const auto& [pair, count] : newAliases) {
        if (count < min_confidence)
            continue;
        if (verbose_alias())
            ZodReporter::use_default()->printf("Accepting multi word alias '%s' -> '%s' with confidence %i",
                                               pair.from, pair.to, count);
        char penalty[16];
        snprintf(penalty, sizeof penalty, "%i", aliasPenalty * pair.splits);
        lines.append(pair.to).append("\t").append(penalty).append("\t").append(pair.from).append("\n");
        ++written;
    }
    if (!is_given(outFileName))
        return -1;
    FILE* out = ZodFile::open(outFileName, "ab");
    if (out == nullptr)
        return -1;
    const bool ok = fwrite(lines.data(), 1, lines.size(), out) == lines.size();
    const bool closed = fclose(out) == 0;
    if (!ok || !closed)
        return -1;
    const int limit = warn_alias_limit();
    const int total = static_cast<int>(newAliases.size() + knownAliases.size());
    if (limit != 0 && limit < total)
        ZodReporter::use_default()->ev_wprintf(
            "Alias file is getting large. This run has added %i new aliases to a file containing %i aliases",
            static_cast<int>(newAliases.size()), static_cast<int>(knownAliases.size()));
    return written;
}
