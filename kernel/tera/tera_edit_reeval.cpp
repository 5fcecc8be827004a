// Re-evaluation blocks: chosen entries assembled 64 at a time into query
// planes, run through one kernel into bit-sliced counters.
#include "kernel/tera/tera_edit_reeval.h"

#include <algorithm>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_module.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_slot_tokens.h"
#include "kernel/zod/zod_task_pool.h"

VBit* EditReeval::new_plane(int len) {
    return static_cast<VBit*>(calloc(std::max(len, 1) * sizeof(VBit)));
}

void EditReeval::alloc_outputs(int len_max, int qlen) {
    outLen = std::max(qlen, len_max) + 1;
    // The bisequence kernel writes two words per entry position into the first.
    cp = new_plane(std::max(outLen, 2 * len_max));
    cm = new_plane(outLen);
    rp = new_plane(outLen);
    rm = new_plane(outLen);
}

void EditReeval::add_copy(VBit* from, VBit* to) {
    if (numCopies == copyCap) {
        int cap = std::max(2 * copyCap, 4);
        VBit** f = static_cast<VBit**>(alloc(cap * sizeof(VBit*)));
        VBit** t = static_cast<VBit**>(alloc(cap * sizeof(VBit*)));
        if (numCopies) {
            std::memcpy(f, fromCopy, numCopies * sizeof(VBit*));
            std::memcpy(t, toCopy, numCopies * sizeof(VBit*));
        }
        fromCopy = f;
        toCopy = t;
        copyCap = cap;
    }
    fromCopy[numCopies] = from;
    toCopy[numCopies] = to;
    numCopies++;
}

// Registers a plane that clean clears.
static void register_reset(EditReeval* r, VBit* plane, int* cap) {
    if (r->numReset == *cap) {
        int n = std::max(2 * *cap, 4);
        VBit** arr = static_cast<VBit**>(r->alloc(n * sizeof(VBit*)));
        if (r->numReset)
            std::memcpy(arr, r->resetModule, r->numReset * sizeof(VBit*));
        r->resetModule = arr;
        *cap = n;
    }
    r->resetModule[r->numReset++] = plane;
}

EditReeval::EditReeval(EditTableau* edit, int len_max, Token const* query, int qlen, int reverse)
    : currentFill(0),
      currentLength(0),
      reverseMode(reverse ? 1 : 0),
      numReset(0),
      resetModule(nullptr),
      posModule(nullptr),
      numCopies(0),
      fromCopy(nullptr),
      toCopy(nullptr),
      editFunc(edit),
      outLen(0),
      planeLen(std::max(len_max, 1)),
      numPos(std::max(qlen, 0)),
      copyCap(0),
      resetCap(0),
      zeroPlane(nullptr),
      sinkPlane(nullptr) {
    std::fill(tokenCache, tokenCache + 256, nullptr);
    alloc_outputs(len_max, numPos);
    sinkPlane = new_plane(planeLen);
    std::fill(placeOf, placeOf + 256, sinkPlane);
    const int bytes = query ? (int)std::strlen(reinterpret_cast<const char*>(query)) : 0;
    resetCap = std::max(bytes, 1);
    resetModule = static_cast<VBit**>(alloc(resetCap * sizeof(VBit*)));
    copyCap = std::max(numPos, 1);
    fromCopy = static_cast<VBit**>(alloc(copyCap * sizeof(VBit*)));
    toCopy = static_cast<VBit**>(alloc(copyCap * sizeof(VBit*)));
    posModule = static_cast<VBit**>(calloc((numPos + 1) * sizeof(VBit*)));
    zeroPlane = new_plane(planeLen);
    const Token* s = query;
    for (int i = 0; i < numPos && s && *s; i++) {
        VBit* plane;
        if (*s == TeraToken::ALT_START) {
            plane = new_plane(planeLen);
            register_reset(this, plane, &resetCap);
            for (s++; *s && *s != TeraToken::ALT_STOP; s++) {
                check_cache(*s, len_max);
                add_copy(tokenCache[*s], plane);
            }
            if (*s)
                s++;
        } else {
            check_cache(*s, len_max);
            plane = tokenCache[*s];
            s++;
        }
        posModule[reverseMode ? numPos - 1 - i : i] = plane;
    }
    // Positions the query string did not fill read as no match.
    for (int i = 0; i <= numPos; i++)
        if (posModule[i] == nullptr)
            posModule[i] = zeroPlane;
}

EditReeval::EditReeval(EditTableau* edit, int len_max, VBit** modules, int qlen, int reverse)
    : currentFill(-1),
      currentLength(0),
      reverseMode(reverse ? 1 : 0),
      numReset(0),
      resetModule(nullptr),
      posModule(modules),
      numCopies(0),
      fromCopy(nullptr),
      toCopy(nullptr),
      editFunc(edit),
      outLen(0),
      planeLen(std::max(len_max, 1)),
      numPos(std::max(qlen, 0)),
      copyCap(0),
      resetCap(0),
      zeroPlane(nullptr),
      sinkPlane(nullptr) {
    std::fill(tokenCache, tokenCache + 256, nullptr);
    // Takes no entries: nothing is ever placed.
    std::fill(placeOf, placeOf + 256, nullptr);
    alloc_outputs(len_max, numPos);
    if (reverseMode) {
        zeroPlane = new_plane(planeLen);
        posModule = static_cast<VBit**>(alloc((numPos + 1) * sizeof(VBit*)));
        for (int i = 0; i < numPos; i++)
            posModule[i] = modules[numPos - 1 - i];
        posModule[numPos] = zeroPlane;
    }
}

int EditReeval::check_cache(Token c, int len_max) {
    if (tokenCache[c])
        return 0;
    VBit* plane = new_plane(std::max(len_max, 1));
    if (c == TeraToken::WILDCARD)
        std::fill(plane, plane + std::max(len_max, 1), ~(VBit)0);
    else if (c < TeraToken::WORD_SEP)
        register_reset(this, plane, &resetCap);
    tokenCache[c] = plane;
    // Entry tokens from WILDCARD up are not matched by any query plane.
    if (c < TeraToken::WILDCARD)
        placeOf[c] = plane;
    return 0;
}

int EditReeval::clean(int len) {
    if (currentFill < 0)
        return -1;
    currentLength = std::clamp(len, 0, planeLen);
    currentFill = 0;
    for (int i = 0; i < numReset; i++)
        std::fill(resetModule[i], resetModule[i] + currentLength, (VBit)0);
    return 0;
}

int EditReeval::place_token(Token const** s, int pos, VBit mask) {
    const Token* t = *s;
    const int word = reverseMode ? currentLength - 1 - pos : pos;
    if (*t == TeraToken::ALT_START) {
        for (t++; *t && *t != TeraToken::ALT_STOP; t++)
            if (*t < TeraToken::WILDCARD && tokenCache[*t])
                tokenCache[*t][word] |= mask;
        if (*t == 0)
            return -1;
        *s = t + 1;
        return 0;
    }
    if (*t < TeraToken::WILDCARD && tokenCache[*t])
        tokenCache[*t][word] |= mask;
    *s = t + 1;
    return 0;
}

int EditReeval::add_token_block(Token const* const* strings, int block_size) {
    if (currentFill < 0 || block_size < 0 || currentFill + block_size > 64)
        return -1;
    // Entry position p goes to word p, or to word len - 1 - p in reverse.
    const int len = currentLength;
    const int first_word = reverseMode ? len - 1 : 0;
    const int step = reverseMode ? -1 : 1;
    for (int j = 0; j < block_size; j++) {
        const VBit mask = (VBit)1 << (currentFill + j);
        const Token* s = strings[j];
        if (s == nullptr)
            continue;
        int word = first_word;
        // Positions past the block's length have no word to go to.
        for (int p = 0; *s && p < len; p++, word += step) {
            const Token t = *s;
            if (t != TeraToken::ALT_START) {
                placeOf[t][word] |= mask;
                s++;
                continue;
            }
            const Token* set = s;
            if (place_token(&set, p, mask) < 0) {
                currentFill += j;
                return -1;
            }
            s = set;
        }
    }
    currentFill += block_size;
    return 0;
}

int EditReeval::add_string_block(const TeraMap* map, char const* const* strings, int block_size) {
    if (currentFill < 0 || block_size < 0 || currentFill + block_size > 64)
        return -1;
    ZodAttach lat;
    const Token** tokens = static_cast<const Token**>(lat.calloc(std::max(block_size, 1) * sizeof(Token*)));
    for (int j = 0; j < block_size; j++)
        tokens[j] = strings[j] ? map->convert(strings[j], true, &lat) : nullptr;
    return add_token_block(tokens, block_size);
}

int EditReeval::add_slot_tokens(const TeraSlotTokens& tokens, Large base, int block_size) {
    if (currentFill < 0 || block_size < 0 || currentFill + block_size > 64)
        return -1;
    const int len = currentLength;
    const Large end = std::min(base + Large(block_size), tokens.num_chunks() << TeraSlotTokens::CHUNK_LOG);
    for (Large c = base >> TeraSlotTokens::CHUNK_LOG; (c << TeraSlotTokens::CHUNK_LOG) < end; ++c) {
        const Large first = c << TeraSlotTokens::CHUNK_LOG;
        // The chunk's slots inside the block; slot first + k (bit k of the
        // chunk) goes to bit currentFill + first + k - base of the block.
        const unsigned lo = unsigned(std::max(base, first) - first);
        const unsigned hi = unsigned(std::min(end - first, TeraSlotTokens::CHUNK));
        const unsigned keep = (0xFFu >> (8 - hi)) & (0xFFu << lo);
        const int shift = currentFill + int(first + lo - base) - int(lo);
        for (const uint32_t* p = tokens.begin(c); p != tokens.end(c); ++p) {
            const int pos = TeraSlotTokens::position(*p);
            // Positions past the block's length have no word to go to.
            if (pos >= len)
                break;
            const VBit bits = TeraSlotTokens::slots(*p) & keep;
            placeOf[TeraSlotTokens::token(*p)][reverseMode ? len - 1 - pos : pos] |=
                shift >= 0 ? bits << shift : bits >> -shift;
        }
    }
    currentFill += block_size;
    return 0;
}

int EditReeval::add_block(TeraModule* modules, int offset, int remain, int block_size) {
    if (currentFill < 0 || block_size < 0 || remain < 0 || remain + block_size > 64 ||
        currentFill + block_size > 64)
        return -1;
    if (block_size == 0)
        return 0;
    const VBit take = (block_size == 64 ? ~(VBit)0 : (((VBit)1 << block_size) - 1)) << remain;
    ZodAttach lat;
    for (int c = 0; c < TeraToken::WILDCARD; c++) {
        if (tokenCache[c] == nullptr)
            continue;
        const VBit* window = modules[c].get(currentLength, offset, &lat);
        if (window == nullptr)
            continue;
        VBit* plane = tokenCache[c];
        for (int p = 0; p < currentLength; p++) {
            VBit bits = window[p] & take;
            bits = remain > currentFill ? bits >> (remain - currentFill)
                                        : bits << (currentFill - remain);
            plane[reverseMode ? currentLength - 1 - p : p] |= bits;
        }
    }
    currentFill += block_size;
    return 0;
}

int EditReeval::finish_section() {
    if (currentFill <= 0)
        return currentFill;
    for (int i = 0; i < numCopies; i++)
        for (int w = 0; w < currentLength; w++)
            toCopy[i][w] |= fromCopy[i][w];
    return 1;
}

int EditReeval::process(int sec_start, int len, int query_len, TeraProc* proc, int num_proc) {
    int r = editFunc(sec_start, len, query_len, posModule, cp, cm, rp, rm);
    if (r >= 0)
        proc->add_array(num_proc, r, cp);
    else
        proc->diff_array(num_proc, -r, cp, cm, 0);
    return 0;
}

int EditReeval::process_scan(TeraSplitResult const* split, TeraProc** procs, int proc_sect, int to,
                             int len, int max_len) {
    const int log_len = split->logLen;
    const int to_pos = split->nodePos[to].tokIn;
    editFunc(0, len, max_len, posModule + (log_len - to_pos), cp, cm, rp, rm);
    int from = to - 1;
    int from_pos = split->nodePos[from].tokOut;
    int part_len = to_pos - from_pos;
    int corr_val = part_len - len;
    procs[from]->diff_array(proc_sect, part_len, cp, cm, std::max(corr_val, 0));
    if (to <= 1)
        return 0;
    corr_val = std::min(corr_val, 0);
    for (int next = to - 2; next >= 0 && to_pos - split->nodePos[next].tokOut <= max_len; next--) {
        int next_pos = split->nodePos[next].tokOut;
        corr_val += from_pos - next_pos;
        procs[next]->copy_value(proc_sect, procs[next + 1], std::max(corr_val, 0));
        procs[next]->diff_array(proc_sect, from_pos - next_pos, cp + part_len, cm + part_len, -1);
        if (corr_val > 0)
            corr_val = 0;
        part_len = to_pos - next_pos;
        from_pos = next_pos;
    }
    return 0;
}

int EditReeval::process_mark(TeraSplitResult const* split, Eval* eval, int min_value, int sec_start,
                             int sec_len, TeraProc* miniproc, int mark_sect, VBit** pmarks,
                             VBit const* fcp, VBit const* fcm) {
    const int log_len = split->logLen;
    std::memcpy(cp, fcp, log_len * sizeof(VBit));
    std::memcpy(cm, fcm, log_len * sizeof(VBit));
    editFunc(sec_start, sec_len, log_len, posModule, cm, cp, rm, rp);
    const int max_query_len = get_max_query(eval, sec_len, min_value, log_len);
    miniproc->reset(-1);
    for (int p = 0; p + 1 < split->numNodes; p++) {
        const int start_pos = split->nodePos[p].tokOut;
        const int end_pos = split->nodePos[p + 1].tokIn;
        miniproc->diff_array(0, end_pos - start_pos, cm + start_pos, cp + start_pos, p == 0 ? 0 : -1);
        int min_hits = -1;
        for (int from = p; from >= 0; from--) {
            int query_len = end_pos - split->nodePos[from].tokOut;
            if (query_len > max_query_len)
                break;
            if (!TeraEval::can_satisfy(eval, query_len, sec_len, min_value))
                continue;
            int h = TeraEval::get_min_hits(eval, query_len, sec_len, min_value);
            // The count here is n - D, short of the span's count by the
            // span's excess over the entry length; where that excess alone
            // reaches the threshold every entry qualifies, also with count 0,
            // which the least hit count of 1 would leave out.
            if (h == 1 && eval_corr(eval, query_len, 0, sec_len) >= min_value)
                h = 0;
            if (min_hits < 0 || h < min_hits)
                min_hits = h;
        }
        if (min_hits >= 0)
            miniproc->mini_filter(&pmarks[p][mark_sect], min_hits);
    }
    return 0;
}

int EditReeval::map_block_result(TeraResult* result, Large const* map, int filter_log) {
    if (result == nullptr || map == nullptr)
        return 0;
    const Large low = filter_log > 0 ? ((Large)1 << filter_log) - 1 : 0;
    auto mapped = [&](Large e) { return map[e >> filter_log] | (e & low); };
    for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            if (c->entryNumber < 0)
                continue;
            if (c->infoArray == nullptr) {
                c->entryNumber = (int)mapped((Large)c->entryNumber);
            } else {
                // A combined candidate: its entry numbers live in the result.
                Large* ids = const_cast<Large*>(c->infoArray);
                for (int i = 0; i < c->entryNumber; i++)
                    ids[i] = mapped(ids[i]);
            }
        }
    return 0;
}

int eval_corr(EditReeval::Eval* eval, int q, int m, int c) {
    return eval(q, q > c ? std::min(m + q - c, c) : m, c);
}

int get_max_query(EditReeval::Eval* eval, int c, int min_value, int max_query) {
    int q = c;
    while (q < max_query && eval_corr(eval, q + 1, c, c) >= min_value)
        q++;
    return q;
}

int edit_count_sections(const std::vector<int>& work, EditReeval* own, const EditKernelMaker& make,
                        const EditSectionCount& count) {
    const size_t n = work.size();
    const int threads = std::min(zod_task_budget(), (int)(n / EDIT_MIN_SECTIONS_PER_TASK));
    if (threads <= 1) return count(own, 0, n) < 0 ? -1 : 0;
    std::vector<size_t> cut{0};
    Large done = 0, total = 0;
    for (int w : work) total += w;
    const int tasks = 2 * threads;
    for (size_t k = 0; k < n; ++k) {
        done += work[k];
        if (done * tasks >= total * (Large)cut.size() && k + 1 < n) cut.push_back(k + 1);
    }
    cut.push_back(n);
    std::vector<int> answers(cut.size() - 1, 0);
    ZodTaskPool::get().run(answers.size(), threads, [&](size_t t) {
        std::unique_ptr<EditReeval> kernel = make();
        answers[t] = count(kernel.get(), cut[t], cut[t + 1]);
    });
    for (int rc : answers)
        if (rc < 0) return -1;
    return 0;
}
