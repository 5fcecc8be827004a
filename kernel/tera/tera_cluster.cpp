#include "kernel/tera/tera_cluster.h"

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_bipartite.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

// The switches are announced together under one static guard, so that worker
// threads starting at once never register concurrently.
struct ClusterSwitches {
    int step = 0;
    int gain = 0;
    int check = 0;
    int summary = 0;
    int noGreedy = 0;
    int noCont = 0;
    int noFine = 0;
    int flat = 0;
    int dontShuffle = 0;
    int noPartner = 0;

    ClusterSwitches() {
        ZodTracer::announce("TERA_CLUSTER_STEP", &step, __FILE__, __LINE__);
        ZodTracer::announce("TERA_GAIN", &gain, __FILE__, __LINE__);
        ZodTracer::announce("CHECK_CLUSTER", &check, __FILE__, __LINE__);
        ZodTracer::announce("TERA_CLUSTER", &summary, __FILE__, __LINE__);
        ZodTracer::announce("NO_GREEDY_CLUSTER", &noGreedy, __FILE__, __LINE__);
        ZodTracer::announce("NO_CONT_CLUSTER", &noCont, __FILE__, __LINE__);
        ZodTracer::announce("NO_FINE_CLUSTER", &noFine, __FILE__, __LINE__);
        ZodTracer::announce("CLUSTER_FLAT", &flat, __FILE__, __LINE__);
        ZodTracer::announce("CLUSTER_DONT_SHUFFLE", &dontShuffle, __FILE__, __LINE__);
        ZodTracer::announce("CLUSTER_NO_PARTNER", &noPartner, __FILE__, __LINE__);
    }
};

ClusterSwitches& switches() {
    static ClusterSwitches sw;
    return sw;
}

// Calls f(position, token) for every (position, token) pair of an entry, at
// most `length` positions. A set of alternatives is one position, standing
// for its first member; tokens outside the map's range carry no pair. Every
// operation walks the pairs this one way, so counts, bits and gains agree.
template <class F>
int each_pair(Token const* s, int length, int num_token, F f) {
    int pairs = 0;
    if (s == nullptr) return 0;
    for (int p = 0; *s != 0 && p < length; ++p) {
        int t = *s;
        if (t == TeraToken::ALT_START) {
            Token const* e = s + 1;
            t = *e;
            while (*e != 0 && *e != TeraToken::ALT_STOP) ++e;
            if (*e == 0) break;
            s = e + 1;
        } else {
            ++s;
        }
        if (t < num_token) {
            f(p, t);
            ++pairs;
        }
    }
    return pairs;
}

inline VBit group_bit(int g) { return VBit(1) << (g & 63); }

// Trace lines only report: a reporter that refuses one is named once through
// zod_error and the work goes on.
class TraceOut {
public:
    explicit TraceOut(ZodReporter* r) : rep(r) {}

    void line(const char* call, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list ap;
        va_start(ap, format);
        int rc = rep->vprintf(format, ap, nullptr, 0);
        va_end(ap);
        if (rc < 0 && !failed) {
            failed = 1;
            zod_error_msg(__FILE__, __LINE__, call, rc);
        }
    }

    // TERA_GAIN throttle: every n-th step, at most one line per 0.2 seconds.
    int due(int* counter) {
        int n = switches().gain;
        if (n <= 0) return 0;
        if (++*counter % n != 0) return 0;
        auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - lastLine).count() <= 0.2) return 0;
        lastLine = now;
        return 1;
    }

    ZodReporter* rep;
    int failed = 0;

private:
    std::chrono::steady_clock::time_point lastLine{};
};

// State shared by the stages of one clustering call.
struct ClusterRun {
    ClusterRun(Token const** e, void** i, int len, int num_token, int group_size, int num_groups,
               int num_entries, ClusterBits* bits, TraceOut* o)
        : entries(e), infos(i), length(len), numToken(num_token), groupSize(group_size),
          numGroups(num_groups), numEntries(num_entries), cb(bits), out(o) {}

    Token const** entries;
    void** infos;
    int length;
    int numToken;
    int groupSize;  // G
    int numGroups;
    int numEntries;
    ClusterBits* cb;
    TraceOut* out;
    ZodAttach scratch;
    int steps = 0;

    void move(int to, int from) {
        entries[to] = entries[from];
        entries[from] = nullptr;
        if (infos) {
            infos[to] = infos[from];
            infos[from] = nullptr;
        }
    }

    int pairs(Token const* s) const {
        return each_pair(s, length, numToken, [](int, int) {});
    }

    // Bits again exactly those of the slots; the running total.
    int rebuild() {
        for (int p = 0; p < cb->numPos; ++p)
            for (int t = 0; t < cb->numToken; ++t)
                if (cb->bitArray[p][t]) std::memset(cb->bitArray[p][t], 0, sizeof(VBit) * cb->numWords);
        for (int i = 0; i < numGroups * groupSize; ++i)
            if (entries[i]) cb->set_bits(entries[i], i / groupSize);
        return cb->check();
    }

    // Puts held entries into empty slots (any group), then rebuilds the bits:
    // the way out of a pass that failed half way.
    int restore(Token const** held, void** held_infos, int num_held) {
        int slot = 0;
        int total = numGroups * groupSize;
        for (int h = 0; h < num_held; ++h) {
            if (held[h] == nullptr) continue;
            while (slot < total && entries[slot] != nullptr) ++slot;
            if (slot == total) break;  // cannot happen: every held entry left a slot
            entries[slot] = held[h];
            if (infos) infos[slot] = held_infos ? held_infos[h] : nullptr;
            held[h] = nullptr;
        }
        return rebuild();
    }
};

int gain_thousandths(int before, int after, int num_groups) {
    return static_cast<int>(static_cast<double>(before - after) / num_groups * 1000);
}

// The entry of highest gain (at least 1, first on ties) among the group's
// slots, starting the count from its entries; -1 when none.
int best_gain_slot(ClusterRun* run, GroupCounter* gc, int group, int* gain) {
    int first = group * run->groupSize;
    gc->clear();
    gc->build(run->entries + first, run->groupSize);
    int best = -1;
    *gain = 0;
    for (int k = 0; k < run->groupSize; ++k) {
        Token const* e = run->entries[first + k];
        if (e == nullptr) continue;
        int g = gc->gain(e);
        if (g >= 1 && g > *gain) {
            *gain = g;
            best = first + k;
        }
    }
    return best;
}

// ---- greedy pass ----

int greedy_pass(ClusterRun* run, int bits) {
    ClusterBits* cb = run->cb;
    int G = run->groupSize;
    int n = run->numGroups;
    int length = run->length;
    ZodAttach at;  // released after the pass
    int* cand_slot = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* next = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* gains = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* order = static_cast<int*>(at.alloc(sizeof(int) * n));
    Token const** held = static_cast<Token const**>(at.calloc(sizeof(Token*) * n));
    void** held_infos = static_cast<void**>(at.calloc(sizeof(void*) * n));
    int* class_head = static_cast<int*>(at.alloc(sizeof(int) * (length + 1)));
    int* class_tail = static_cast<int*>(at.alloc(sizeof(int) * (length + 1)));
    for (int c = 0; c <= length; ++c) class_head[c] = class_tail[c] = -1;
    GroupCounter gc(length, run->numToken, &at);

    cb->enable_all();
    int g = shuffle_entries(n, order);
    int visited = 0;
    for (; g >= 0; g = order[g]) {
        if (++visited > n) {
            run->out->line("rep->printf(\"Inconsistent shuffling\")",
                           "Inconsistent shuffling, aborting clustering\n");
            run->restore(held, held_infos, n);
            return -1;
        }
        int gain = 0;
        int slot = best_gain_slot(run, &gc, g, &gain);
        if (slot < 0) {
            slot = g * G + static_cast<int>(tera_rand(G));
            gain = 0;
        }
        cand_slot[g] = slot;
        gains[g] = gain;
        held[g] = run->entries[slot];
        held_infos[g] = run->infos ? run->infos[slot] : nullptr;
        run->entries[slot] = nullptr;
        if (run->infos) run->infos[slot] = nullptr;
        if (held[g] && gain > 0 && cb->take_out(held[g], &gc, g) != gain) {
            run->restore(held, held_infos, n);
            return -1;
        }
        int cls = switches().flat ? 1 : gain;
        if (cls > length) cls = length;
        next[g] = -1;
        if (class_tail[cls] < 0) class_head[cls] = g;
        else next[class_tail[cls]] = g;
        class_tail[cls] = g;
    }

    int saving = 0;
    int reinserted = 0;
    for (int cls = length; cls >= 0; --cls) {
        for (int h = class_head[cls]; h >= 0; h = next[h]) {
            Token const* e = held[h];
            if (e == nullptr) continue;
            if (reinserted >= n) {
                run->out->line("rep->printf(\"Inconsistent cluster\")",
                               "Inconsistent cluster, aborting clustering\n");
                run->restore(held, held_infos, n);
                return -1;
            }
            int value = 0;
            int to = cb->best_group(e, &value, 1);
            if (to < 0) {
                run->restore(held, held_infos, n);
                return -1;
            }
            int slot = cand_slot[to];
            run->entries[slot] = e;
            if (run->infos) run->infos[slot] = held_infos[h];
            held[h] = nullptr;
            int set = cb->set_bits(e, to);
            int expect = run->pairs(e) - value;
            if (set != expect) {
                char* text = nullptr;
                run->out->line("rep->printf(\"Incorrect greedy clustering\")",
                               "Incorrect greedy clustering %s: value %d, bits %d\n",
                               (text = TeraToken::print(e, &at)) ? text : "", expect, set);
            }
            cb->disable(to);
            ++reinserted;
            saving += gains[h] - set;
            if (run->out->due(&run->steps)) {
                run->out->line("rep->printf(greedy)", "%2d: greedy E: %7d\tB: %8d\tG: %5d\t%4d\tA: %6.2f \n",
                               length, reinserted, bits - saving, saving,
                               reinserted ? saving * 1000 / n : 0,
                               static_cast<double>(bits - saving) / n);
            }
        }
    }
    if (switches().gain) {
        run->out->line("rep->printf(greedy)", "%2d: greedy E: %7d\tB: %8d\tG: %5d\t%4d\tA: %6.2lf \n",
                       length, reinserted, bits - saving, saving,
                       reinserted > G ? saving * 1000 / n : 0,
                       static_cast<double>(bits - saving) / n);
    }
    return bits - saving;
}

// ---- cont pass (ejection chains) ----

// Ends a chain: the held entry loses its sole bits in `c`, gains bits in `s`
// and takes the free slot of `s`.
int end_chain(ClusterRun* run, GroupCounter* gc, int c, int s, Token const* held, void* held_info,
              int* bits) {
    ClusterBits* cb = run->cb;
    int G = run->groupSize;
    if (held == nullptr) return 0;
    if (c != s) {
        *bits -= cb->take_out(held, gc, c);
        *bits += cb->set_bits(held, s);
    }
    for (int k = 0; k < G; ++k) {
        int slot = s * G + k;
        if (run->entries[slot] == nullptr) {
            run->entries[slot] = held;
            if (run->infos) run->infos[slot] = held_info;
            return 0;
        }
    }
    return -1;  // s always keeps the slot its first step emptied
}

int cont_pass(ClusterRun* run, int bits) {
    ClusterBits* cb = run->cb;
    int G = run->groupSize;
    int n = run->numGroups;
    int length = run->length;
    ZodAttach at;  // released after the pass
    GroupCounter gc(length, run->numToken, &at);
    cb->enable_all();
    if (n < 2) return bits;
    int steps = 0;
    while (steps < n) {
        int s = static_cast<int>(tera_rand(n));
        int c = s;
        Token const* held = nullptr;
        void* held_info = nullptr;
        int potential = length;
        for (;;) {
            gc.clear();
            gc.build(run->entries + c * G, G);
            if (held) gc.enter(held);
            int r = static_cast<int>(tera_rand(G));
            int best_slot = -1, best_gain = -length, best_target = -1;
            cb->disable(c);
            for (int i = 0; i < G; ++i) {
                int slot = c * G + (r + i) % G;
                Token const* e = run->entries[slot];
                if (e == nullptr) continue;
                int value = 0;
                int target = cb->best_group(e, &value, 0);
                if (target < 0) continue;
                int gain = gc.gain(e) + value - run->pairs(e);
                if (gain > best_gain) {
                    best_gain = gain;
                    best_slot = slot;
                    best_target = target;
                }
            }
            cb->enable(c);
            ++steps;
            if (best_slot < 0) {
                if (end_chain(run, &gc, c, s, held, held_info, &bits) < 0) return -1;
                break;
            }
            Token const* e = run->entries[best_slot];
            void* e_info = run->infos ? run->infos[best_slot] : nullptr;
            run->entries[best_slot] = held;
            if (run->infos) run->infos[best_slot] = held_info;
            bits -= cb->take_out(e, &gc, c);
            potential = potential * 9 / 10 + best_gain;
            int t = potential <= 0 ? s : best_target;
            bits += cb->set_bits(e, t);
            held = e;
            held_info = e_info;
            if (t == s || steps >= n) {
                // Either home, or out of steps: e goes to s from where it is.
                if (t != s) {
                    gc.clear();
                    gc.build(run->entries + t * G, G);
                    gc.enter(held);
                }
                if (end_chain(run, &gc, t, s, held, held_info, &bits) < 0) return -1;
                break;
            }
            c = t;
        }
        if (run->out->due(&run->steps))
            run->out->line("rep->printf(cont)", "%2d: cont E: %7d\tB: %8d\tA: %6.2f \n", length, steps,
                           bits, static_cast<double>(bits) / n);
    }
    if (switches().gain)
        run->out->line("rep->printf(cont)", "%2d: cont E: %7d\tB: %8d\tA: %6.2f \n", length, steps, bits,
                       static_cast<double>(bits) / n);
    return bits;
}

// ---- pairing stage (groups of two) ----

int pair_stage(ClusterRun* run, ZodReporter* rep) {
    int length = run->length;
    int num_entries = run->numEntries;
    int start = 0;
    for (int i = 0; i < num_entries; ++i)
        if (run->entries[i]) start += run->pairs(run->entries[i]);
    int n = num_entries & ~1;
    if (n < 2) return 0;
    ClusterBits cb(length, run->numToken, n);
    for (int i = 0; i < n; ++i)
        if (run->entries[i]) cb.set_bits(run->entries[i], i);
    int bits = start;
    rep->pscale(n, "pair");
    int pairs = 0;
    for (int j = n - 1; j >= 1; j -= 2) {
        if (rep->ppset(n - j, "pair") < 0) {
            zod_error_msg(__FILE__, __LINE__, "rep->ppset(num_entry-i)", -1);
            break;
        }
        cb.clear_bits(j);
        cb.disable(j);
        if (j + 1 < n) cb.disable(j + 1);
        if (run->entries[j]) {
            int value = 0;
            int p = cb.best_group(run->entries[j], &value, 1);
            if (p >= 0) {
                if (p != j - 1) {
                    std::swap(run->entries[p], run->entries[j - 1]);
                    if (run->infos) std::swap(run->infos[p], run->infos[j - 1]);
                }
                cb.clear_bits(p);
                cb.clear_bits(j - 1);
                if (run->entries[p]) cb.set_bits(run->entries[p], p);
                bits -= value;
            }
        }
        ++pairs;
        if (run->out->due(&run->steps))
            run->out->line("rep->printf(pair)", "%2d: pair E: %7d\tB: %8d\tA: %6.2f \n", length, pairs, bits,
                           static_cast<double>(bits) / n);
    }
    if (switches().gain)
        run->out->line("rep->printf(pair)", "%2d: pair E: %7d\tB: %8d\tA: %6.2f \n", length, pairs, bits,
                       static_cast<double>(bits) / n);
    if (switches().step) {
        run->out->line("rep->printf(\"STAGE pair\\n\")", "STAGE pair\n");
        run->out->line("rep->printf(\"GAIN %d bits per block\\n\")", "GAIN %d bits per block\n",
                       static_cast<int>(static_cast<double>(start - bits) / (num_entries / 2) * 1000));
        run->out->line("rep->printf(\"BITS %6.3f per position\\n\")", "BITS %6.3f per position\n",
                       static_cast<double>(bits) * 2 / length / num_entries);
    }
    return 0;
}

// Stage limits by `global`: greedy, cont, fine.
void stage_limits(int global, int* greedy, int* cont, int* fine) {
    if (global == 0) {
        *greedy = INT_MAX;
        *cont = *fine = 0;
    } else if (global < 20) {
        *greedy = *cont = *fine = 20;
    } else if (global <= 150) {
        *greedy = *cont = *fine = global;
    } else if (global <= 400) {
        *greedy = *cont = global;
        *fine = 0;
    } else {
        *greedy = global;
        *cont = *fine = 0;
    }
}

void check_bits(ClusterRun* run, const char* stage, int bits) {
    if (!switches().check) return;
    int total = run->cb->check();
    if (total != bits)
        run->out->line("rep->printf(\"inconsistent cluster bits\")",
                       "inconsistent %s cluster bits: new_state= %d, total=%d\n", stage, bits, total);
}

}  // namespace

// ---- ClusterBits ----

ClusterBits::ClusterBits(int num_pos, int num_token, int num_groups)
    : numWords((num_groups + 63) / 64), numGroups(num_groups), numPos(num_pos), numToken(num_token) {
    bitArray = static_cast<VBit***>(calloc(sizeof(VBit**) * numPos));
    for (int p = 0; p < numPos; ++p) bitArray[p] = static_cast<VBit**>(calloc(sizeof(VBit*) * numToken));
    groupBits = static_cast<int*>(calloc(sizeof(int) * numGroups));
    groupFill = static_cast<int*>(calloc(sizeof(int) * numGroups));
    histoGram = static_cast<int*>(calloc(sizeof(int) * (numPos + 1)));
    bitFilter = static_cast<VBit*>(calloc(sizeof(VBit) * (numWords > 0 ? numWords : 1)));
    posLog = 1;
    while ((1 << posLog) <= numPos) ++posLog;
    enable_all();
}

int ClusterBits::set_bits(Token const* tokenstr, int ind) {
    int set = 0;
    VBit bit = group_bit(ind);
    each_pair(tokenstr, numPos, numToken, [&](int p, int t) {
        VBit*& vec = bitArray[p][t];
        if (vec == nullptr) vec = static_cast<VBit*>(calloc(sizeof(VBit) * numWords));
        if ((vec[ind >> 6] & bit) == 0) {
            vec[ind >> 6] |= bit;
            ++set;
        }
    });
    if (set <= numPos) ++histoGram[set];
    setAverage = set + static_cast<int>(static_cast<long>(setAverage) * 999 / 1000);
    return set;
}

int ClusterBits::clear_bits(int ind) {
    VBit mask = ~group_bit(ind);
    for (int p = 0; p < numPos; ++p)
        for (int t = 0; t < numToken; ++t)
            if (bitArray[p][t]) bitArray[p][t][ind >> 6] &= mask;
    return 0;
}

int ClusterBits::take_out(Token const* tokenstr, GroupCounter* gc, int group) {
    int cleared = 0;
    VBit mask = ~group_bit(group);
    each_pair(tokenstr, numPos, numToken, [&](int p, int t) {
        if (gc->freq(t, p) == 1) {
            gc->decr(t, p);
            if (bitArray[p][t]) bitArray[p][t][group >> 6] &= mask;
            ++cleared;
        }
    });
    return cleared;
}

int ClusterBits::enable_all() {
    for (int w = 0; w < numWords; ++w) bitFilter[w] = ~VBit(0);
    if (numGroups & 63) bitFilter[numWords - 1] = (VBit(1) << (numGroups & 63)) - 1;
    return 0;
}

int ClusterBits::best_group(Token const* tokenstr, int* value, int do_rand) {
    *value = 0;
    if (TeraProc::is_empty(numWords, bitFilter)) return -1;
    TeraProc proc(posLog, numGroups);
    each_pair(tokenstr, numPos, numToken, [&](int p, int t) { proc.add(bitArray[p][t]); });
    proc.finish();
    int best = proc.get_best(value, bitFilter, do_rand);
    if (best < 0 || *value == 0) {
        *value = 0;
        best = do_rand ? TeraProc::any(numWords, bitFilter) : TeraProc::first(numWords, bitFilter);
    }
    return best;
}

int ClusterBits::check() {
    int total = 0;
    for (int p = 0; p < numPos; ++p)
        for (int t = 0; t < numToken; ++t)
            if (bitArray[p][t]) total += TeraProc::num_bits(numWords, bitArray[p][t]);
    totalBits = total;
    return total;
}

// ---- GroupCounter ----

GroupCounter::GroupCounter(int num_pos, int num_token, ZodAttach* at) : numPos(num_pos), numToken(num_token) {
    bitCount = static_cast<unsigned char*>(at->calloc(static_cast<size_t>(num_pos) * num_token + 1));
}

int GroupCounter::clear() {
    std::memset(bitCount, 0, static_cast<size_t>(numPos) * numToken);
    return 0;
}

int GroupCounter::enter(Token const* tokenstr) {
    // A group holds at most 32 entries, so a byte never overflows.
    return each_pair(tokenstr, numPos, numToken, [&](int p, int t) { ++bitCount[t * numPos + p]; });
}

int GroupCounter::build(Token const* const* array, int num) {
    for (int i = 0; i < num; ++i)
        if (array[i]) enter(array[i]);
    return 0;
}

int GroupCounter::gain(Token const* tokenstr) const {
    int g = 0;
    each_pair(tokenstr, numPos, numToken, [&](int p, int t) {
        if (bitCount[t * numPos + p] == 1) ++g;
    });
    return g;
}

// ---- shuffle ----

int shuffle_entries(int num_groups, int* next_group) {
    if (num_groups < 1) return 0;
    if (switches().dontShuffle || num_groups < 2) {
        for (int i = 0; i < num_groups; ++i) next_group[i] = i + 1 < num_groups ? i + 1 : -1;
        return 0;
    }
    int head = 0;
    next_group[0] = -1;
    for (int i = 1; i < num_groups; ++i) {
        int r = static_cast<int>(tera_rand(i + 1));
        if (r == i) {
            next_group[i] = head;
            head = i;
        } else {
            next_group[i] = next_group[r];
            next_group[r] = i;
        }
    }
    return head;
}

// ---- fine pass ----

namespace {

struct Batch {
    int size = 0;
    int removed = 0;
    int predicted = 0;
    int* group;
    int* slot;
    Token const** entry;
    void** info;
    int** cost;
    int* match;
};

// Matches the batch's entries to its groups' candidate slots; the saving.
int match_batch(ClusterRun* run, Batch* b) {
    ClusterBits* cb = run->cb;
    for (int i = 0; i < b->size; ++i) {
        for (int j = 0; j < b->size; ++j) {
            int g = b->group[j];
            int lack = 0;
            each_pair(b->entry[i], run->length, run->numToken, [&](int p, int t) {
                VBit* vec = cb->bitArray[p][t];
                if (vec == nullptr || (vec[g >> 6] & group_bit(g)) == 0) ++lack;
            });
            b->cost[i][j] = lack;
        }
    }
    int total = tera_bipartite_match(b->size, b->size, b->cost, b->match);
    if (total < 0) {
        for (int i = 0; i < b->size; ++i) b->match[i] = i;
        total = 0;
        for (int i = 0; i < b->size; ++i) total += b->cost[i][i];
    }
    int ok = 1;
    for (int i = 0; i < b->size; ++i) {
        int j = b->match[i];
        run->entries[b->slot[j]] = b->entry[i];
        if (run->infos) run->infos[b->slot[j]] = b->info[i];
        if (b->entry[i] && cb->set_bits(b->entry[i], b->group[j]) != b->cost[i][j]) ok = 0;
    }
    int saving = b->removed - total;
    b->size = b->removed = b->predicted = 0;
    return ok ? saving : INT_MIN;
}

}  // namespace

int tera_fine_cluster(ClusterBits* cb, int total_bits, Token const** array, int filter, int length,
                      int num_token, int chunks, void** infos, ZodReporter* rep) {
    if (rep == nullptr) rep = ZodReporter::null();
    if (cb == nullptr || array == nullptr || filter < 1 || filter > 5 || chunks < 1)
        return zod_error(__FILE__, __LINE__, "tera_fine_cluster(arguments)", -1, 0, -1);
    TraceOut out(rep);
    ClusterRun run(array, infos, length, num_token, 1 << filter, cb->numGroups, cb->numGroups << filter, cb,
                   &out);
    int G = run.groupSize;
    int n = run.numGroups;
    ZodAttach& at = run.scratch;
    GroupCounter gc(length, num_token, &at);
    int* cand_slot = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* gains = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* next = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* order = static_cast<int*>(at.alloc(sizeof(int) * n));
    int* class_head = static_cast<int*>(at.alloc(sizeof(int) * (length + 1)));
    int* class_tail = static_cast<int*>(at.alloc(sizeof(int) * (length + 1)));
    for (int c = 0; c <= length; ++c) class_head[c] = class_tail[c] = -1;
    int bits = total_bits;

    cb->enable_all();
    for (int g = shuffle_entries(n, order), visited = 0; g >= 0 && visited < n; g = order[g], ++visited) {
        int gain = 0;
        int slot = best_gain_slot(&run, &gc, g, &gain);
        next[g] = -1;
        if (slot < 0) {
            cand_slot[g] = g * G + static_cast<int>(tera_rand(G));
            gains[g] = 0;
            continue;
        }
        cand_slot[g] = slot;
        gains[g] = gain;
        if (cb->take_out(array[slot], &gc, g) != gain) {
            run.rebuild();
            return -1;
        }
        int cls = switches().flat ? 1 : gain;
        if (cls > length) cls = length;
        if (class_tail[cls] < 0) class_head[cls] = g;
        else next[class_tail[cls]] = g;
        class_tail[cls] = g;
    }
    if (switches().gain)
        out.line("rep->printf(fine)", "%2d: fine E:       0\tB: %8d\tP:      0\tG:      0\tA: %6.2f \n", length,
                 bits, static_cast<double>(bits) / n);

    Batch b;
    b.group = static_cast<int*>(at.alloc(sizeof(int) * chunks));
    b.slot = static_cast<int*>(at.alloc(sizeof(int) * chunks));
    b.entry = static_cast<Token const**>(at.alloc(sizeof(Token*) * chunks));
    b.info = static_cast<void**>(at.alloc(sizeof(void*) * chunks));
    b.match = static_cast<int*>(at.alloc(sizeof(int) * chunks));
    b.cost = static_cast<int**>(at.alloc(sizeof(int*) * chunks));
    for (int i = 0; i < chunks; ++i) b.cost[i] = static_cast<int*>(at.alloc(sizeof(int) * chunks));
    int batches = 0;
    int failed = 0;
    auto join = [&](int g) {
        int i = b.size++;
        b.group[i] = g;
        b.slot[i] = cand_slot[g];
        b.entry[i] = array[cand_slot[g]];
        b.info[i] = infos ? infos[cand_slot[g]] : nullptr;
        b.removed += gains[g];
        cb->disable(g);
    };
    auto flush = [&]() {
        int predicted = b.removed - b.predicted;
        int saving = match_batch(&run, &b);
        if (saving == INT_MIN) {
            failed = 1;
            return;
        }
        ++batches;
        bits -= saving;
        if (switches().gain)
            out.line("rep->printf(fine)", "%2d: fine E: %7d\tB: %8d\tP: %6d\tG: %6d\tA: %6.2f\n", length,
                     batches * chunks, bits, predicted, saving, static_cast<double>(bits) / n);
    };
    // Candidates keep their slots until their batch is matched. The last batch
    // may be short; it is matched as well, so that on return the vectors
    // describe the groups exactly.
    for (int cls = length; cls >= 1 && !failed; --cls) {
        for (int g = class_head[cls]; g >= 0 && !failed; g = next[g]) {
            if (!cb->enabled(g)) continue;
            join(g);
            if (!switches().noPartner && b.size < chunks) {
                int value = 0;
                int p = cb->best_group(array[cand_slot[g]], &value, 1);
                if (p >= 0) {
                    b.predicted += length - value;
                    join(p);
                }
            }
            if (b.size >= chunks) flush();
        }
    }
    if (!failed && b.size > 0) flush();
    if (failed) {
        run.rebuild();
        return -1;
    }
    return bits;
}

// ---- driver ----

namespace {

// Runs one stage's passes; the bits after it, or -1 after a failed pass.
template <class Pass>
int run_stage(ClusterRun* run, ZodReporter* rep, const char* name, const char* call, int limit, int scope,
              int* bits, int* pass_no, int* progress, int start, Pass pass) {
    const int n = run->numGroups;
    for (;;) {
        int before = *bits;
        int after = pass();
        if (after < 0) {
            zod_error_msg(__FILE__, __LINE__, call, after);
            return -1;
        }
        *bits = after;
        ++*pass_no;
        int gain = gain_thousandths(before, after, n);
        if (start - after > *progress) {
            *progress = start - after;
            rep->pset(*progress, name);
        }
        if (switches().step) {
            if (scope)
                run->out->line("rep->printf(\"STAGE %d(fine \\n\")", "STAGE %d(fine \n", scope);
            else
                run->out->line("rep->printf(\"STAGE %d\")", "STAGE %d(%s)\n", *pass_no, name);
            run->out->line("rep->printf(\"GAIN\")", "GAIN  %d bits per block\n", gain);
            if (name[0] == 'g')
                run->out->line("rep->printf(\"BITS\")", "BITS  %6.3lf per position\n",
                               static_cast<double>(after) * run->groupSize / run->length / run->numEntries);
            else
                run->out->line("rep->printf(\"BITS\")", "BITS  %6.3f per position\n",
                               static_cast<double>(after) / run->length / n);
        }
        check_bits(run, name, after);
        if (gain <= 0 || gain <= limit) return after;
    }
}

}  // namespace

int tera_cluster(int global, int options, Token const** entries, int num_entries, int filter, int length,
                 int num_token, void** infos, ZodReporter* rep) {
    if (filter < 1 || filter > 5) return -1;
    if (entries == nullptr || num_entries < 1 || length < 1 || num_token < 1) return 0;
    if (rep == nullptr) rep = ZodReporter::null();
    ClusterSwitches& sw = switches();
    TraceOut out(rep);
    if (sw.step)
        out.line("rep->printf(\"LENGTH %d - %d words in process\\n\")", "LENGTH %d - %d words in process\n",
                 length, num_entries);
    if (filter == 1) {
        ClusterRun run(entries, infos, length, num_token, 2, num_entries, num_entries, nullptr, &out);
        return pair_stage(&run, rep);
    }

    const int G = 1 << filter;
    const int num_groups = (num_entries + G - 1) / G;
    ClusterBits cb(length, num_token, num_groups);
    ClusterRun run(entries, infos, length, num_token, G, num_groups, num_entries, &cb, &out);
    int start = 0;
    for (int i = 0; i < num_entries; ++i)
        if (entries[i]) start += cb.set_bits(entries[i], i / G);
    if (start == 0) return 0;
    if (start - length * num_groups > 0) rep->pscale(start - length * num_groups, "Tera Cluster");

    int greedy_limit, cont_limit, fine_limit;
    stage_limits(global, &greedy_limit, &cont_limit, &fine_limit);
    if (sw.noGreedy) greedy_limit = 0;
    if (sw.noCont) cont_limit = 0;
    if (sw.noFine) fine_limit = 0;

    int bits = start;
    int pass_no = 0;
    int progress = 0;
    if (greedy_limit && (options & USE_GREEDY_CLUSTER)) {
        if (run_stage(&run, rep, "greedy",
                      "new_state = tera_greedy_cluster(&cb,old_state, entries, filter, length, num_token, "
                      "infos,rep)",
                      greedy_limit, 0, &bits, &pass_no, &progress, start,
                      [&]() { return greedy_pass(&run, bits); }) < 0)
            return -1;
    }
    if (cont_limit && (options & USE_CONT_CLUSTER)) {
        if (run_stage(&run, rep, "cont",
                      "new_state = tera_cont_cluster(&cb,old_state, entries, filter, length, num_token, infos, "
                      "rep)",
                      cont_limit, 0, &bits, &pass_no, &progress, start,
                      [&]() { return cont_pass(&run, bits); }) < 0)
            return -1;
    }
    if (fine_limit && (options & USE_FINE_CLUSTER)) {
        for (int scope = 400; scope <= 800; scope += 400) {
            if (run_stage(&run, rep, "fine",
                          "new_state = tera_fine_cluster(&cb,old_state,entries, filter, length, num_token, "
                          "scope, infos, rep)",
                          fine_limit, scope, &bits, &pass_no, &progress, start, [&]() {
                              return tera_fine_cluster(&cb, bits, entries, filter, length, num_token, scope,
                                                       infos, rep);
                          }) < 0)
                return -1;
        }
        if (sw.summary)
            out.line("rep->printf(\"Length %d : %d Entries, %6.3f Bits\\n\")", "Length %d : %d Entries, %6.3f Bits\n",
                     length, num_entries, static_cast<double>(bits) / length / num_groups);
    }
    return 0;
}
