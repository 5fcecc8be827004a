// The multi-word build driver: the phases of `MultiBuilder` in their order,
// the lookups and automata made on the way.
#include "kernel/tera/tera_multi_build.h"

#include <memory>
#include <new>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

int MultiBuilder::edit_filter(int filter, VInt num_entries) {
    // Large tables get the coarser filter.
    if (filter >= 0) return filter;
    return num_entries > 2000000 ? 3 : 2;
}

namespace {

int build_lookups(TeraMulti* m, MultiBuilder* b, int filter, int refine, TeraAliasReader* alias_reader,
                  ZodReporter* rep) {
    rep->psect(60, "Making Single Index");
    if (alias_reader) alias_reader->rewind();
    TeraIndexReader heap_reader(&m->stringArray);
    if (m->optionFlags & TeraMulti::USE_AUTO) {
        const int auto_options = TeraAuto::BIDIRECT;
        int rc = m->autoStruct->make(&heap_reader, m->mapConfig, 100, auto_options, rep, alias_reader, nullptr);
        if (rc < 0)
            return ZOD_ERROR("autoStruct->make(&heap_reader, mapConfig, 100, auto_options, rep, alias_reader)", rc, -1);
        m->mapConfig = m->autoStruct->get_tera_map();
    } else {
        filter = MultiBuilder::edit_filter(filter, m->numWords);
        int rc = m->editStruct->make(&heap_reader, m->mapConfig, filter, refine, 0, 0, rep, alias_reader);
        if (rc < 0)
            return ZOD_ERROR("editStruct->make(&heap_reader, mapConfig, filter, refine, 0, 0, rep, alias_reader)", rc,
                             -1);
        m->mapConfig = m->editStruct->get_tera_map();
    }
    rep->pstop("Making Single Index");
    if (!(m->optionFlags & TeraMulti::USE_AUTO) && (m->optionFlags & TeraMulti::MERGE_ENTRIES)) {
        rep->psect(65, "Building speedup automatons");
        rep->printf("Building speedup automaton for 'Merge Entries' option");
        if (alias_reader) alias_reader->rewind();
        heap_reader.rewind();
        b->speedupAuto = std::make_unique<TeraAuto>(m->mapConfig, nullptr);
        const int auto_options = TeraAuto::BIDIRECT;
        int rc = b->speedupAuto->make(&heap_reader, m->mapConfig, 100, auto_options, rep, alias_reader, nullptr);
        rep->pstop("Building speedup automatons");
        if (rc < 0)
            return ZOD_ERROR("speedup_auto->make(&heap_reader, mapConfig, 100, auto_options, rep, alias_reader)", rc,
                             -1);
    }
    return 0;
}

int allocate_records(TeraMulti* m, MultiBuilder* b, ZodReporter* rep) {
    m->numRecords += 1;
    m->numStart = (int)((m->numRecords + 1) / 2);
    rep->printf("Allocating structure for %ld bytes and %d pointers for %u records", (long)m->compSize, m->numStart,
                m->numRecords);
    m->compHeap = new uint8_t[(size_t)m->compSize]();
    m->compStart = new VInt[(size_t)m->numStart]();
    m->tokenLengths = new uint16_t[m->numRecords]();
    m->compHeap[0] = 1;
    m->compStart[0] = 0;
    rep->pset(66, "");
    if (m->optionFlags & TeraMulti::MAKE_INFO)
        rep->printf("Making info handle for %u distinct and %ld repeating entries", m->numRecords,
                    (long)b->repeatFigure);
    else
        m->optionFlags &= ~TeraMulti::FAST_SINGLE;
    return 0;
}

int build_multi_scan(TeraMulti* m, MultiBuilder* b, ZodReporter* rep) {
    // The tree's empty key does not count: a string is needed beyond it.
    if (b->multiWordTree.size() <= 1) return 0;
    m->optionFlags |= TeraMulti::HAS_MULTI_SCAN;
    rep->psect(70, "Building multi word scanning automaton");
    BigTreeReader tree_reader(&b->multiWordTree);
    m->multiScan = new TeraAuto(m->mapConfig, nullptr);
    // This automaton's NO_INFO enters no strings at all; the scan needs the
    // strings and reads no infos (every tree value is 0).
    int rc = m->multiScan->make(&tree_reader, m->mapConfig, 100, 0, ZodReporter::null(), nullptr, nullptr);
    rep->pstop("Building multi word scanning automaton");
    if (rc < 0)
        return ZOD_ERROR("multiScan->make(&tree_reader, mapConfig, 100, 0, ZodReporter::null())", rc,
                         -1);
    return 0;
}

int run_phases(TeraMulti* m, MultiBuilder* b, int filter, int refine, ZodReporter* rep) {
    if (rep->printf("Collecting statistics for compression\n") < 0)
        return ZOD_ERROR("rep->printf(\"Collecting statistics for compression\\n\")", -1, -1);
    b->create_trees();
    rep->psect(20, "Collecting Statistics");
    int records = b->collect_stats();
    rep->pstop("Collecting Statistics");
    if (records < 0)
        return ZOD_ERROR("numRecords = collect_stats(reader, &size_stat, &wordset, unique, &total, &max_add_keys, "
                         "&bt_freq_mem, &total_rec, &max_info, rep)",
                         records, -1);
    m->numRecords = (Large)records;
    rep->printf("Total number of records read: %d\n", (int)b->linesRead);
    if (m->optionFlags & TeraMulti::UNIQUIFY) rep->printf("Number of distinct records read: %d\n", records);
    if (b->reader->rewind() < 0) return ZOD_ERROR("reader->rewind()", -1, -1);
    b->repeatFigure = b->reduce_unique_tree();
    if (b->add_alias_strings() < 0) return -1;
    if (b->read_skip_file() < 0) return -1;
    if (b->prepare_skip_words() < 0) return -1;
    if (b->gen_freq_arr() < 0 || b->make_codes() < 0) return -1;
    b->choose_skip_words();
    b->choose_presort_range();
    if (b->presort() < 0) return -1;
    rep->printf("Building table for edit distance calculation\n");
    if (build_lookups(m, b, filter, refine, b->aliasReader, rep) < 0) return -1;
    if (allocate_records(m, b, rep) < 0) return -1;
    if (b->init_hit_lists() < 0) return -1;
    if (build_multi_scan(m, b, rep) < 0) return -1;
    if (b->compress() < 0) return -1;
    if (b->speedupAuto) {
        rep->printf("Deleting speedup automaton for 'Merge Entries' option");
        b->speedupAuto.reset();
    }
    if (b->build_info() < 0) return -1;
    if ((m->optionFlags & TeraMulti::REVERSE_INFO) && m->infoHandle) {
        rep->psect(100, "Reversing Info");
        int rc = m->infoHandle->build_reverse();
        rep->pstop("Reversing Info");
        if (rc < 0) return ZOD_ERROR("infoHandle->build_reverse()", rc, -1);
    }
    rep->pset(100, "");
    rep->printf("done\nTeraMulti ready\n");
    return 0;
}

}  // namespace

int TeraMulti::make(const char* filename, const TeraMap* map, char sep, int filter, int refine, int options,
                    const char* add_sep, int min_add_len, int intervals, int freq_limit,
                    const char* single_alias_file, const char* skip_file, const char* skip_words_export,
                    ZodReporter* rep, int decompose_quality) {
    FileWordsReader reader(filename);
    if (!reader.is_open()) return ZOD_ERROR("reader.prep(filename)", reader.openResult, -1);
    std::unique_ptr<TeraAliasFileReader> alias;
    if (single_alias_file && *single_alias_file) {
        try {
            alias = std::make_unique<TeraAliasFileReader>(single_alias_file);
        } catch (ZodException& e) {
            e.print(rep ? rep : ZodReporter::use_default());
            return ZOD_ERROR("TeraAliasFileReader(single_alias_file)", -1, -1);
        }
    }
    return make_reader(&reader, map, sep, filter, refine, options, add_sep, min_add_len, intervals, freq_limit,
                       alias.get(), skip_file, skip_words_export, rep, decompose_quality);
}

int TeraMulti::make_reader(WordsReader* reader, const TeraMap* map, char sep, int filter, int refine, int options,
                           const char* add_sep, int min_add_len, int intervals, int freq_limit,
                           TeraAliasReader* alias_reader, const char* skip_file, const char* skip_words_export,
                           ZodReporter* rep, int decompose_quality) {
    (void)decompose_quality;
    if (!rep) rep = ZodReporter::use_default();
    if (!reader) return ZOD_ERROR("reader", -1, -1);
    if (!editStruct && !autoStruct) return ZOD_ERROR("editStruct || autoStruct", -1, -1);
    clean();
    rep->pscale(100, "");
    if (map) mapConfig = map;
    optionFlags |= options & ~HAS_MULTI_SCAN;
    // The lookup kind is the one made by init.
    optionFlags = (optionFlags & ~USE_AUTO) | (autoStruct ? USE_AUTO : 0);
    sepChar = sep;
    // A scanner of an earlier build goes; this build makes its own.
    delete multiScan;
    multiScan = nullptr;
    optionFlags &= ~HAS_MULTI_SCAN;
    try {
        compile_add_sep(add_sep, min_add_len);
        MultiBuilder builder(this, reader, rep);
        builder.intervals = intervals;
        builder.freqLimit = freq_limit;
        builder.aliasReader = alias_reader;
        builder.skipFile = skip_file;
        builder.skipWordsExport = skip_words_export;
        return run_phases(this, &builder, filter, refine, rep);
    } catch (ZodException& e) {
        e.print(rep);
        return ZOD_ERROR("make_reader", -1, -1);
    } catch (std::bad_alloc&) {
        return ZOD_ERROR("new (make_reader)", -1, -1);
    }
}
