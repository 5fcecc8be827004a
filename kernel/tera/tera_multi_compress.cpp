// The positional pass of the multi-word build: records coded into the heap
// in presorted order, hit lists collected as intervals or plain lists, then
// finished into the id maps.
#include <cstring>
#include <new>
#include <set>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_build.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Room for one record's code: the size code and 256 words, each at most a
// 31-bit escape and a 31-bit number.
constexpr int kCodeRoom = 4 + TeraMulti::MAX_SPLIT_WORDS * 8 + 8;

ZodBulk::List* single_value(ZodBulk* bulk, Large value) {
    ZodBulk::List* list = bulk->get(1);
    if (list) list->array[0] = value;
    return list;
}

}  // namespace

int MultiBuilder::init_hit_lists() {
    TeraMulti* m = multi;
    const Large skip_mark = m->numRecords;
    wordLists.assign((size_t)m->numWords, nullptr);
    ZodAttach at;
    for (int r = 1; r < endPresort && r < m->numWords; ++r) {
        Large w = freqOrder[(size_t)r];
        bool skip = r < firstPresort || has_skip_tree_word(m->stringArray.get_line(w, &at));
        wordLists[w] = single_value(&hitBulk, skip ? skip_mark : 0);
        if (!wordLists[w]) return ZOD_ERROR("bulk.get(1)", -1, -1);
    }
    for (int w = 1; w < m->numWords; ++w) {
        at.release();
        if (wordLists[(size_t)w] || !has_skip_tree_word(m->stringArray.get_line((Large)w, &at))) continue;
        wordLists[(size_t)w] = single_value(&hitBulk, skip_mark);
        if (!wordLists[(size_t)w]) return ZOD_ERROR("bulk.get(1)", -1, -1);
    }
    if (m->optionFlags & TeraMulti::MAKE_INFO) infoLists.assign(m->numRecords, nullptr);
    return 0;
}

char* MultiBuilder::trim_line(char* line) {
    strtrim(line, line, 1, 0, 1, 0, ' ');
    return line;
}

int MultiBuilder::code_record(char* line, Large n, VInt* heap_pos, MultiCoding* coding, DynStack<int>* cur,
                              ZodAttach* at) {
    TeraMulti* m = multi;
    const char* words[TeraMulti::MAX_SPLIT_WORDS];
    int nwords = tera_decompose(line, words, TeraMulti::MAX_SPLIT_WORDS, m->sepChar, 0, 0, 0, at);
    uint8_t code[kCodeRoom] = {};
    BitStream bits(code);
    if (bits.put(&m->sizeComp, (Bit)nwords) < 0) return ZOD_ERROR("bits.put(&sizeComp, nwords)", nwords, -1);
    VInt tokens = 0;
    for (int i = 0; i < nwords; ++i) {
        const char* text = words[i];
        int id = word_number(text);
        if (id < 0 || coding->put(id, &bits) < 0) return ZOD_ERROR("coding.put(word_number(word), &bits)", id, -1);
        tokens += m->mapConfig ? m->mapConfig->tok_len(text, true) : (VInt)strlen(text);
        // A repeated word is indexed through its variant.
        while (onCur[(size_t)id] == n) {
            text = m->alt_word(text, at);
            id = word_number(text);
            if (id < 0) return ZOD_ERROR("word_number(alt_word(word))", -1, -1);
        }
        onCur[(size_t)id] = n;
        if (cur->push(id) < 0) return ZOD_ERROR("cur->push(id)", -1, -1);
    }
    VInt nbytes = bits.end();
    VInt next = TeraMulti::put_record(m->compHeap, m->compSize, *heap_pos, code, (int)nbytes);
    if (next < 0) return ZOD_ERROR("put_record(compHeap, compSize, heap_pos, code, n)", (int)nbytes, -1);
    *heap_pos = next;
    m->tokenLengths[n] = TeraMulti::clamp_token_length(tokens);
    if (m->addLen > 0) {
        const bool utf = m->mapConfig && m->mapConfig->is_unicode();
        for (int i = 0; i < nwords; ++i) {
            int num_parts = 0;
            char** parts = tera_partition(words[i], &num_parts, m->addMap, m->addLen, utf, at);
            for (int p = 0; p < num_parts; ++p) {
                int id = word_number(parts[p]);
                if (id >= 0 && cur->push(id) < 0) return ZOD_ERROR("cur->push(id)", -1, -1);
            }
        }
    }
    return 0;
}

int MultiBuilder::add_hits(Large n, DynStack<int>* cur) {
    const Large skip_mark = multi->numRecords;
    std::vector<int> kept;
    for (Large i = 0; i < cur->get_size(); ++i) {
        int d = (*cur)[i];
        if (d <= 0 || d >= multi->numWords || hitStamp[(size_t)d] == n) continue;
        hitStamp[(size_t)d] = n;
        ZodBulk::List*& list = wordLists[(size_t)d];
        if (openInterval[(size_t)d]) {
            kept.push_back(d);  // its interval stays open
            continue;
        }
        if (list && list->num > 0 && list->array[0] == skip_mark) continue;
        if (list && list->num > 0 && list->array[0] == 0) {
            openInterval[(size_t)d] = 1;
            kept.push_back(d);
        }
        if (!hitBulk.inc(list, n)) return ZOD_ERROR("bulk.inc(list, n)", -1, -1);
    }
    // Intervals the record does not continue end before it.
    for (int p : prevOpen) {
        if (hitStamp[(size_t)p] == n) continue;
        openInterval[(size_t)p] = 0;
        if (!hitBulk.inc(wordLists[(size_t)p], n)) return ZOD_ERROR("bulk.inc(list, n)", -1, -1);
    }
    prevOpen.swap(kept);
    return 0;
}

int MultiBuilder::compress() {
    TeraMulti* m = multi;
    rep->psect(75, "Compressing");
    rep->pscale(m->numRecords, "");
    if (reader->map(rep) < 0) {
        rep->printf("Mapping of file failed, try to open it as stream (may fail or take very long)\n");
        reader->close();
        if (reader->prep() < 0) return ZOD_ERROR("reader->prep()", -1, -1);
    }
    MultiCoding coding(&m->stringArray, &m->wordComp, m->offsetBits);
    if (!coding.is_valid()) return ZOD_ERROR("MultiCoding(&stringArray, &wordComp, offsetBits)", -1, -1);
    static int add_phrases = ZodTracer::announce("ADD_SKIPWORD_PHRASES", &add_phrases, __FILE__, __LINE__);

    onCur.assign((size_t)m->numWords, 0);
    hitStamp.assign((size_t)m->numWords, 0);
    openInterval.assign((size_t)m->numWords, 0);
    prevOpen.clear();
    DynStack<int> cur(64);
    ZodAttach at;
    Large n = 1;
    VInt heap_pos = 1;
    for (SortRecord* r = SortHead::next_record(head->start_record()); r; r = SortHead::next_record(r)) {
        if (n >= m->numRecords) return ZOD_ERROR("records of the sorter <= numRecords - 1", (int)n, -1);
        at.release();
        cur.clear();
        char* line = nullptr;
        Large info = 0;
        int rc = reader->get_line(&line, &info, &at, SortHead::get_old_index(r));
        if (rc < 0) return ZOD_ERROR("reader->get_line(&line, &info, &locat,head.get_old_index(current))", rc, -1);
        line = trim_line(line);
        if (m->optionFlags & TeraMulti::MAKE_INFO) {
            ZodBulk::List** repeated = repeat_list(line);
            if (repeated) {
                infoLists[n] = *repeated;
            } else if (!hitBulk.inc(infoLists[n], info)) {
                return ZOD_ERROR("bulk.inc(info_list, info)", -1, -1);
            }
        }
        if (code_record(line, n, &heap_pos, &coding, &cur, &at) < 0) return -1;
        if (m->multiScan && m->scan_multi_words(line, m->multiScan, &cur, rep) < 0)
            return ZOD_ERROR("scan_multi_words(line, multiScan, cur, rep)", -1, -1);
        if ((m->optionFlags & TeraMulti::MERGE_ENTRIES) && m->merge_entries(line, speedupAuto.get(), &cur) < 0)
            return ZOD_ERROR("merge_entries(line, speedup_auto, cur)", -1, -1);
        if (add_phrases) {
            auto it = phrases.find(info);
            for (SkipwordPhrase* p = it == phrases.end() ? nullptr : it->second; p; p = p->nextPhrase) {
                int id = word_number(p->skipwordPhrase);
                if (id >= 0 && cur.push(id) < 0) return ZOD_ERROR("cur.push(id)", -1, -1);
            }
        }
        if (add_hits(n, &cur) < 0) return -1;
        ++n;
        if (rep->ppset(n, "") < 0) return ZOD_ERROR("rep->ppset(nr)", -1, -1);
        if ((n & 1) == 0 && n / 2 < (Large)m->numStart) m->compStart[n / 2] = heap_pos;
    }
    if (n != m->numRecords) return ZOD_ERROR("records of the sorter == numRecords - 1", (int)n, -1);
    for (int p : prevOpen)
        if (!hitBulk.inc(wordLists[(size_t)p], n)) return ZOD_ERROR("bulk.inc(list, n)", -1, -1);
    prevOpen.clear();
    rep->pstop("Compressing");
    return 0;
}

// ---------------------------------------------------------------- finishing

int MultiBuilder::finish_lists() {
    TeraMulti* m = multi;
    const Large skip_mark = m->numRecords;
    rep->psect(80, "Collecting Info");
    skipFlags.assign((size_t)m->numWords, 0);
    VInt saved = 0;
    int rewritten = 0;
    for (int w = 1; w < m->numWords; ++w) {
        ZodBulk::List*& list = wordLists[(size_t)w];
        if (!list || list->num == 0) continue;
        if (list->num == 1 && list->array[0] == skip_mark) {
            list->array[0] = 0;
            skipFlags[(size_t)w] = 1;
            continue;
        }
        if (!(m->optionFlags & TeraMulti::OPTIMIZE_HITS) || list->array[0] != 0) continue;
        VInt covered = 0;
        for (Large i = 1; i + 1 < list->num; i += 2) covered += (VInt)list->array[i + 1] - list->array[i];
        if (covered >= (VInt)list->num) continue;
        ZodBulk::List* plain = hitBulk.get((int)covered);
        if (!plain) return ZOD_ERROR("bulk.get(covered)", -1, -1);
        Large k = 0;
        for (Large i = 1; i + 1 < list->num; i += 2)
            for (Large rec = list->array[i]; rec < list->array[i + 1]; ++rec) plain->array[k++] = rec;
        saved += (VInt)list->num - covered;
        ++rewritten;
        list = plain;
    }
    if (saved > 0) rep->printf("%d hit references saved on %d lists\n", (int)saved, rewritten);
    rep->pstop("Collecting Info");
    return 0;
}

int MultiBuilder::build_fast_single() {
    TeraMulti* m = multi;
    rep->psect(95, "Fast Single Hits");
    rep->pscale(m->numWords, "");
    VInt threshold = skipThreshold;
    if (m->optionFlags & TeraMulti::UNIQUIFY)
        threshold = (VInt)((double)linesRead * ((double)freqLimit / 100.0));
    rep->printf("Skip word threshold for fast single hits is %d records\n", (int)threshold);
    ZodBulk fast_bulk(1000000);
    std::vector<ZodBulk::List*> lists((size_t)m->numWords, nullptr);
    lists[0] = single_value(&fast_bulk, 0);
    ZodAttach at;
    std::set<Large> infos;
    for (int k = 1; k < m->numWords; ++k) {
        infos.clear();
        const Large* hits = nullptr;
        Large num = m->singleInfo->get_array((Large)k, &hits);
        auto gather = [&](Large record) {
            const Large* values = nullptr;
            Large count = m->infoHandle->get_array(record, &values);
            infos.insert(values, values + count);
        };
        if (num > 0 && hits[0] == 0) {
            for (Large i = 1; i + 1 < num; i += 2)
                for (Large rec = hits[i]; rec < hits[i + 1] && rec < m->numRecords; ++rec) gather(rec);
        } else {
            for (Large i = 0; i < num; ++i) gather(hits[i]);
        }
        if ((VInt)infos.size() > threshold || skipFlags[(size_t)k]) {
            if (!skipFlags[(size_t)k]) {
                at.release();
                rep->printf("Frequent word '%s' treated as skip word in direct hit list\n",
                            m->stringArray.get_line((Large)k, &at));
            }
            lists[(size_t)k] = single_value(&fast_bulk, 0);
        } else if (!infos.empty()) {
            lists[(size_t)k] = fast_bulk.get((int)infos.size());
            if (!lists[(size_t)k]) return ZOD_ERROR("bulk.get(infos)", -1, -1);
            Large i = 0;
            for (Large v : infos) lists[(size_t)k]->array[i++] = v;
        }
        if (rep->ppset(k, "") < 0) return ZOD_ERROR("rep->ppset(nr)", -1, -1);
    }
    m->fastSingle = new ZodIdMap;
    int rc = m->fastSingle->build((Large)m->numWords, lists.data(), rep);
    rep->pstop("Fast Single Hits");
    if (rc < 0) return ZOD_ERROR("fastSingle->make(numWords,fast_lists, 0,rep)", rc, -1);
    return 0;
}

int MultiBuilder::build_info() {
    TeraMulti* m = multi;
    if (finish_lists() < 0) return -1;
    if (!(m->optionFlags & TeraMulti::MAKE_INFO)) return 0;
    rep->psect(85, "Building Info");
    m->infoHandle = new ZodIdMap;
    int rc = m->infoHandle->build(m->numRecords, infoLists.data(), rep);
    rep->pstop("Building Info");
    if (rc < 0) return ZOD_ERROR("infoHandle->make(numRecords,info_lists,0,rep)", rc, -1);
    // The empty word hits every record.
    ZodBulk::List* every = hitBulk.get(3);
    if (!every) return ZOD_ERROR("bulk.get(3)", -1, -1);
    every->array[0] = 0;
    every->array[1] = 1;
    every->array[2] = 0xFFFFFFFFU;
    wordLists[0] = every;
    rep->printf("Building info structure =>");
    rep->psect(90, "Building single info structure");
    m->singleInfo = new ZodIdMap;
    rc = m->singleInfo->build((Large)m->numWords, wordLists.data(), rep);
    rep->pstop("Building single info structure");
    if (rc < 0) return ZOD_ERROR("singleInfo->make(numWords,bulk_list, 0,rep)", rc, -1);
    if ((m->optionFlags & TeraMulti::FAST_SINGLE) && build_fast_single() < 0) return -1;
    return 0;
}
