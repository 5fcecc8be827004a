// The first phases of the multi-word build: statistics, duplicate records,
// skip words, word numbers, code trees and the presort.
#include <algorithm>
#include <cstring>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_build.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

MultiBuilder::MultiBuilder(TeraMulti* m, WordsReader* r, ZodReporter* reporter)
    : multi(m), reader(r), rep(reporter) {}

MultiBuilder::~MultiBuilder() = default;

int MultiBuilder::progress(VInt n) { return rep->ppset(n, ""); }

int MultiBuilder::word_number(const char* word) const {
    Large n = multi->stringArray.search(word, 0, 0);
    return n == 0xFFFFFFFFU ? -1 : (int)n;
}

ZodBulk::List** MultiBuilder::repeat_list(const char* line) {
    if (!uniqueTree) return nullptr;
    long* cell = uniqueTree->search(line);
    if (!cell || *cell <= 0 || (size_t)*cell > repeatLists.size()) return nullptr;
    return &repeatLists[(size_t)*cell - 1];
}

bool MultiBuilder::has_skip_tree_word(const char* word) const {
    if (!skipTree || !*word) return false;
    // A text without tokens finds the tree's empty key, whose value stays 0.
    long* cell = skipTree->search(word);
    return cell && *cell == 1;
}

int MultiBuilder::create_trees() {
    const TeraMap* map = multi->mapConfig;
    skipTree = std::make_unique<TeraBigTree<long>>(map, 1);
    if (multi->optionFlags & TeraMulti::UNIQUIFY)
        uniqueTree = std::make_unique<TeraBigTree<long>>(
            (multi->optionFlags & TeraMulti::MULTIPLE) ? nullptr : map, 1);
    return 0;
}

// ---------------------------------------------------------------- first pass

namespace {

// The words of one record, to tell repeated words; records are short.
struct RecordWords {
    std::vector<const char*> words;
    bool has(const char* w) const {
        for (const char* x : words)
            if (strcmp(x, w) == 0) return true;
        return false;
    }
};

}  // namespace

int MultiBuilder::collect_stats() {
    TeraMulti* m = multi;
    rep->pscale(-500000, "");
    const bool utf = m->mapConfig && m->mapConfig->is_unicode();
    ZodAttach line_at;
    ZodAttach word_at;
    RecordWords rec;
    int distinct = 0;
    for (;;) {
        line_at.release();
        word_at.release();
        char* line = nullptr;
        Large info = 0;
        if (reader->get_line(&line, &info, &line_at) < 0) break;
        line = trim_line(line);
        ++linesRead;
        if (progress(linesRead) < 0) return ZOD_ERROR("rep->ppset(num_recs)", -1, -1);
        maxInfo = std::max(maxInfo, info);
        if (uniqueTree) {
            long* copies = uniqueTree->insert(line);
            if (copies && (*copies)++ > 0) continue;
        }
        const char* words[TeraMulti::MAX_SPLIT_WORDS];
        int nwords = tera_decompose(line, words, TeraMulti::MAX_SPLIT_WORDS, m->sepChar, 0, 0, 0, &word_at);
        if (nwords < 0) return ZOD_ERROR("nwords", nwords, -1);
        ++distinct;
        m->maxLine = std::max(m->maxLine, (int)std::min<size_t>(strlen(line) + 1, INT32_MAX));
        rec.words.clear();
        int distinct_words = 0;
        int all_parts = 0;
        for (int i = 0; i < nwords; ++i) {
            const char* w = words[i];
            ZodBulk::List** cell = wordSet.insert(w);
            if (!*cell) {
                *cell = statBulk.get(2);
                if (!*cell) return ZOD_ERROR("statBulk.get(2)", -1, -1);
                (*cell)->array[0] = (*cell)->array[1] = 0;
            }
            (*cell)->array[0]++;
            if (rec.has(w)) {
                char* variant = m->alt_word(w, &word_at);
                while (rec.has(variant)) variant = m->alt_word(variant, &word_at);
                rec.words.push_back(variant);
                wordSet.insert(variant);
            } else {
                rec.words.push_back(w);
                (*cell)->array[1]++;
                ++distinct_words;
            }
            if (m->addLen <= 0) continue;
            // Parts of every occurrence: the part counts stay true record
            // frequencies and maxWords a true bound of a record's hits.
            int num_parts = 0;
            char** parts = tera_partition(w, &num_parts, m->addMap, m->addLen, utf, &word_at);
            all_parts += num_parts;
            maxAddKeys = std::max(maxAddKeys, num_parts);
            for (int p = 0; p < num_parts; ++p) {
                ZodBulk::List** pcell = wordSet.insert(parts[p]);
                if (rec.has(parts[p])) continue;
                rec.words.push_back(parts[p]);
                if (!*pcell) {
                    *pcell = statBulk.get(2);
                    if (!*pcell) return ZOD_ERROR("statBulk.get(2)", -1, -1);
                    (*pcell)->array[0] = (*pcell)->array[1] = 0;
                }
                (*pcell)->array[1]++;
                ++distinct_words;
            }
        }
        total += distinct_words;
        sizeStat.insert((Bit)nwords, 1);
        m->maxWords = std::max(m->maxWords, nwords + all_parts);
    }
    distinctRecords = distinct;
    return distinct;
}

VInt MultiBuilder::reduce_unique_tree() {
    if (!uniqueTree) return 0;
    rep->psect(25, "Reducing Unique Tree");
    auto kept = std::make_unique<TeraBigTree<long>>(
        (multi->optionFlags & TeraMulti::MULTIPLE) ? nullptr : multi->mapConfig, 1);
    VInt figure = 0;
    VInt occurrences = 0;
    std::vector<std::pair<const char*, long>> repeated;
    ZodAttach keys;
    uniqueTree->const_action([&](const char* key, const long* count) {
        if (*count > 1) repeated.emplace_back(keys.attach(key), *count);
        return 0L;
    });
    for (auto& [key, count] : repeated) {
        repeatLists.push_back(nullptr);
        *kept->insert(key) = (long)repeatLists.size();
        figure += count + 1;
        occurrences += count;
    }
    uniqueTree = std::move(kept);
    if (repeated.empty())
        rep->printf("No non-unique records in dictionary\n");
    else
        rep->printf("%d non-unique records with %ld total occurrences\n", (int)repeated.size(), (long)occurrences);
    rep->pstop("Reducing Unique Tree");
    return figure;
}

// ---------------------------------------------------------------- aliases and skip words

int MultiBuilder::add_alias_strings() {
    if (!aliasReader) return 0;
    const char* to = nullptr;
    const char* from = nullptr;
    VInt line_num = 0;
    int rc;
    while ((rc = aliasReader->read_entry(&to, &from, nullptr, &line_num)) > 0) {
        if (!to || !from) {
            rep->ev_wprintf("Skipping line %ld of alias definition due to wrong format\n", (long)line_num);
            continue;
        }
        for (const char* s : {to, from}) {
            wordSet.insert(s);
            if (strchr(s, multi->sepChar)) multiWordTree.insert(s);
        }
    }
    return rc < 0 ? ZOD_ERROR("alias_reader->read_entry(&to, &from, nullptr, &line_num)", rc, -1) : 0;
}

int MultiBuilder::read_skip_file() {
    if (!skipFile || !*skipFile) return 0;
    rep->pset(22, "Reading skip word file");
    try {
        ZodFileInput input(skipFile, 100000, true);
        const char* line = nullptr;
        VInt line_num = 0;
        while (input.read_line(&line, &line_num) > 0) {
            if (!line || !*line) continue;
            rep->printf("Skip word '%s' imported from file\n", line);
            long* cell = skipTree->insert(line);
            if (cell && cell != skipTree->search("")) *cell = 1;
        }
    } catch (ZodException& e) {
        e.print(rep);
        return ZOD_ERROR("ZodFileInput(skip_file, 100000, true)", -1, -1);
    }
    return 0;
}

int MultiBuilder::prepare_skip_words() {
    skipThreshold = (VInt)((double)distinctRecords * ((double)freqLimit / 100.0));
    rep->printf("Skipword threshold is %d records\n", (int)skipThreshold);
    static int add_phrases = ZodTracer::announce("ADD_SKIPWORD_PHRASES", &add_phrases, __FILE__, __LINE__);
    if (add_phrases) {
        rep->pset(24, "Adding skipword phrases");
        // Without a frequency limit only the skip file names skip words.
        VInt freq = freqLimit >= 1 && freqLimit <= 99 ? skipThreshold : -1;
        PhraseCollector collector(&wordSet, &phrases, reader, freq, skipFile, multi->mapConfig,
                                  multi->sepChar, multi->maxLine);
        int found = collector.generate_phrases(&memAt);
        if (found < 0) return ZOD_ERROR("collector.generate_phrases(&memAt)", found, -1);
        rep->printf("Added %d additional phrases containing skipwords", found);
    }
    index_all_skipwords();
    return 0;
}

int MultiBuilder::index_all_skipwords() {
    int added = 0;
    skipTree->const_action([&](const char* key, const long* value) {
        if (*key && *value == 1 && !wordSet.search(key)) {
            wordSet.insert(key);
            ++added;
        }
        return 0L;
    });
    return added;
}

// ---------------------------------------------------------------- word table and codes

int MultiBuilder::gen_freq_arr() {
    TeraMulti* m = multi;
    m->numWords = wordSet.size();
    std::vector<const char*> strings;
    std::vector<const ZodBulk::List*> counts;
    strings.reserve((size_t)m->numWords);
    counts.reserve((size_t)m->numWords);
    wordSet.const_action([&](const char* key, ZodBulk::List* const* list) {
        strings.push_back(key);
        counts.push_back(*list);
        return 0L;
    });
    if (m->stringArray.make((Large)strings.size(), strings.data(), false, 0, rep) < 0)
        return ZOD_ERROR("stringArray.make(numWords, strings, false, 0, rep)", -1, -1);
    if (!m->stringArray.colFacet) m->stringArray.colFacet = TeraCollation::factory("ascii");
    wordFreq.assign(strings.size(), 0);
    freqOrder.resize(strings.size());
    rareTotal = 0;
    for (size_t i = 1; i < strings.size(); ++i) {
        const ZodBulk::List* c = counts[i];
        VInt occurrences = c ? c->array[0] : 0;
        wordFreq[i] = c ? c->array[1] : 0;
        if (wordFreq[i] > TeraMulti::RARE_LIMIT)
            wordStats.insert((Bit)i, occurrences);
        else
            rareTotal += occurrences;
        freqOrder[i] = (Large)i;
    }
    freqOrder[0] = 0;
    std::stable_sort(freqOrder.begin() + (freqOrder.empty() ? 0 : 1), freqOrder.end(),
                     [&](Large a, Large b) { return wordFreq[a] > wordFreq[b]; });
    wordStats.insert(0xFFFFFFFFU, rareTotal);
    rep->printf("The 10 most frequent words are:\n");
    for (size_t r = 1; r <= 10 && r < strings.size(); ++r)
        rep->printf("%02d) Word '%s' appears in %ld records\n", (int)r, strings[freqOrder[r]],
                    (long)wordFreq[freqOrder[r]]);
    return 0;
}

int MultiBuilder::make_codes() {
    TeraMulti* m = multi;
    m->offsetBits = TeraMulti::offset_bits_for(m->numWords);
    rep->printf("Building compression tables for %d words\n", m->numWords - 1);
    rep->pset(26, "Building compression tables");
    VInt word_bits = 0;
    if (wordStats.stat() > 0) {
        word_bits = m->wordComp.make(&wordStats);
        if (word_bits < 0) return ZOD_ERROR("compSize = wordComp.make(&word_stats)", (int)word_bits, -1);
    }
    VInt size_bits = 0;
    if (sizeStat.stat() > 0) {
        size_bits = m->sizeComp.make(&sizeStat);
        if (size_bits < 0) return ZOD_ERROR("size_bits = sizeComp.make(&size_stat)", (int)size_bits, -1);
    }
    m->compSize = (word_bits + (VInt)m->offsetBits * rareTotal + size_bits) / 8 + 8 * (VInt)distinctRecords + 1;
    return 0;
}

int MultiBuilder::choose_skip_words() {
    const int num_words = multi->numWords;
    firstPresort = 1;
    if (distinctRecords < 1 || freqLimit < 1 || freqLimit > 99) return 0;
    rep->pset(27, "Writing frequents to file");
    ZodFile export_file;
    bool exporting = false;
    if (skipWordsExport && *skipWordsExport) exporting = export_file.build(skipWordsExport, nullptr) >= 0;
    try {
        for (int r = 1; r < num_words; ++r) {
            Large w = freqOrder[(size_t)r];
            if (wordFreq[w] <= skipThreshold) break;
            const char* text = multi->stringArray.get_line(w, &memAt);
            rep->printf("Frequent word '%s' (%ld times,%5.2f%%) treated as skip word\n", text,
                        (long)wordFreq[w], 100.0 * (double)wordFreq[w] / (double)distinctRecords);
            if (exporting) export_file.put_line(text);
            firstPresort = r + 1;
        }
        if (exporting) export_file.close();
    } catch (ZodException& e) {
        // A failed export leaves the export behind and the build going.
        e.print(rep);
        export_file.discard();
    }
    return 0;
}

void MultiBuilder::choose_presort_range() {
    const int num_words = multi->numWords;
    const VInt limit = (VInt)intervals * total / 100;
    presortRefs = 0;
    int t = firstPresort;
    while (t < num_words && wordFreq[freqOrder[(size_t)t]] > TeraMulti::RARE_LIMIT && presortRefs < limit) {
        presortRefs += wordFreq[freqOrder[(size_t)t]];
        ++t;
    }
    endPresort = t;
    presortRank.assign((size_t)num_words, 0);
    for (int r = firstPresort; r < endPresort; ++r) presortRank[freqOrder[(size_t)r]] = r;
    long freq_f = firstPresort < num_words ? (long)wordFreq[freqOrder[(size_t)firstPresort]] : -1;
    long freq_t = endPresort < num_words ? (long)wordFreq[freqOrder[(size_t)endPresort]] : -1;
    rep->printf("Sort %ld elements from entry %d(%ld) to entry %d (%ld)\n", (long)presortRefs, firstPresort,
                freq_f, endPresort, freq_t);
}

// ---------------------------------------------------------------- presort

int MultiBuilder::presort() {
    TeraMulti* m = multi;
    static int prio_weight = ZodTracer::announce("PRIO_WEIGHT", &prio_weight, __FILE__, __LINE__);
    const Large records = (Large)distinctRecords;
    head = std::make_unique<SortHead>(records, rep, (Large)prio_weight);
    const int num_descs = endPresort - firstPresort;
    if (head->init(presortRefs + firstPresort, (Large)num_descs, records) < 0)
        return ZOD_ERROR("head.init(refs, descs, numRecords)", -1, -1);
    std::vector<SortDesc*> desc_of((size_t)m->numWords, nullptr);
    for (int r = firstPresort; r < endPresort; ++r) {
        Large w = freqOrder[(size_t)r];
        desc_of[w] = head->make_desc(wordFreq[w], m->stringArray.get_line(w, &memAt), 0);
        if (!desc_of[w]) return ZOD_ERROR("head.make_desc(frequency, word, 0)", -1, -1);
    }
    if (!head->make_desc(0, "<TERM>", 0)) return ZOD_ERROR("head.make_desc(0, \"<TERM>\", 0)", -1, -1);

    sizeStat.clean();
    rep->pset(30, "");
    rep->psect(40, "Preparing Sorting");
    rep->pscale(records, "");
    if (reader->rewind() < 0) return ZOD_ERROR("reader->rewind()", -1, -1);
    ZodAttach line_at;
    std::vector<Large> seen((size_t)m->numWords, 0);
    Large stamp = 0;
    VInt count = 0;
    for (;;) {
        line_at.release();
        Huge pos = reader->get_pos();
        char* line = nullptr;
        Large info = 0;
        if (reader->get_line(&line, &info, &line_at) < 0) break;
        line = trim_line(line);
        if (uniqueTree) {
            if (ZodBulk::List** list = repeat_list(line)) {
                if (!hitBulk.inc(*list, info)) return ZOD_ERROR("bulk.inc(info_list, info)", -1, -1);
                if ((*list)->num > 1) continue;
            }
        }
        const char* words[TeraMulti::MAX_SPLIT_WORDS];
        int nwords = tera_decompose(line, words, TeraMulti::MAX_SPLIT_WORDS, m->sepChar, 0, 0, 0, &line_at);
        if (!head->begin_record(pos)) return ZOD_ERROR("head.begin_record(position)", -1, -1);
        ++stamp;
        for (int i = 0; i < nwords; ++i) {
            int w = num_descs > 0 ? word_number(words[i]) : -1;
            if (w < 0 || !desc_of[(size_t)w] || seen[(size_t)w] == stamp) continue;
            seen[(size_t)w] = stamp;
            if (head->add_rec_ref(desc_of[(size_t)w]) < 0) return ZOD_ERROR("head.add_rec_ref(desc)", -1, -1);
        }
        head->finish_record();
        if (rep->ppset(++count, "") < 0) return ZOD_ERROR("rep->ppset(nr)", -1, -1);
    }
    rep->pstop("Preparing Sorting");
    reader->close();
    if (head->finish_build() < 0) return ZOD_ERROR("head.finish_build()", -1, -1);
    rep->psect(50, "Sorting");
    int rc = head->sort(rep);
    rep->pstop("Sorting");
    if (rc < 0) return ZOD_ERROR("head.sort(rep)", rc, -1);
    head->clean_temp();
    return 0;
}
