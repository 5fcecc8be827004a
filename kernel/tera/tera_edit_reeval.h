// EditReeval: runs one bit-parallel kernel over blocks of up to 64 chosen
// dictionary entries and hands its planes to bit-sliced counters.
//
// The object holds one plane per query position (one word per entry
// position, bit k for the entry in bit position k of the block). Entries are
// placed block by block from token strings, texts or a dictionary's bit
// columns; a full block is run through the kernel into one counter section.
// This lets a recall, a scan or a marking pass evaluate exactly the entries
// a pre-selection left, instead of whole sections.
//
// Block cycle: clean(len) for a length class; add entries; whenever
// `currentFill` passes 63 call finish_section(), process the block, clean(len)
// again; a last finish_section() that answers 1 is processed as a partial
// section. Positions of a partial block without an entry keep empty planes.
//
// Ownership: the object is its own ZodAttach: every plane and array it makes
// is freed with it. Planes given to the second constructor stay the caller's.
// Allocation failure surfaces as std::bad_alloc.
//
// Threads: one thread per object; many may run over one read-only dictionary.
#ifndef TERA_EDIT_REEVAL_H
#define TERA_EDIT_REEVAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraModule;
class TeraResult;
class TeraSlotTokens;

class EditReeval : public ZodAttach {
public:
    typedef TeraProc::Eval Eval;

    int currentFill;       // entries placed in the block; -1 on ready-made planes
    int currentLength;     // entry length of the block: words used per plane
    int reverseMode;       // 1: query and entry positions back to front
    VBit* tokenCache[256]; // plane of each token the query holds, else null
    int numReset;          // planes that clean clears
    VBit** resetModule;
    VBit** posModule;      // plane per query position (reverse: reversed, + empty)
    int numCopies;         // copy instructions: toCopy[i] |= fromCopy[i]
    VBit** fromCopy;
    VBit** toCopy;
    EditTableau* editFunc;
    VBit* cp;              // the kernel's four output arrays
    VBit* cm;
    VBit* rp;
    VBit* rm;

    // Planes of a query token string of qlen positions for entries of up to
    // len_max positions.
    EditReeval(EditTableau* edit, int len_max, Token const* query, int qlen, int reverse);
    // On ready-made position planes (one per query position); takes no entries.
    EditReeval(EditTableau* edit, int len_max, VBit** modules, int qlen, int reverse);
    EditReeval(const EditReeval&) = delete;
    EditReeval& operator=(const EditReeval&) = delete;

    // Gives token c its plane of len_max words unless it has one. 0.
    // Requires: tokenCache is written only here.
    int check_cache(Token c, int len_max);
    // Starts a block of entries of length len. 0; -1 on ready-made planes.
    int clean(int len);
    // Places block_size entries (null or empty: position left empty); -1 on
    // ready-made planes or for an unclosed set of alternatives.
    int add_token_block(Token const* const* strings, int block_size);
    // The same for texts read literally through the map.
    int add_string_block(const TeraMap* map, char const* const* strings, int block_size);
    // The same for slots base .. base + block_size - 1 of a dictionary from
    // their placements, which must cover them.
    int add_slot_tokens(const TeraSlotTokens& tokens, Large base, int block_size);
    // The same from a dictionary's columns: bits remain .. remain+block_size-1
    // of the currentLength words from word `offset`.
    int add_block(TeraModule* modules, int offset, int remain, int block_size);
    // 1 after running the copies when the block holds entries, else currentFill.
    int finish_section();
    // Runs the kernel on the block into counter section num_proc of proc. 0.
    int process(int sec_start, int len, int query_len, TeraProc* proc, int num_proc);
    // Every span of the split query ending at node `to` (block built in
    // reverse mode); procs[i] counts the span from node i. 0.
    int process_scan(TeraSplitResult const* split, TeraProc** procs, int proc_sect, int to, int len,
                     int max_len);
    // Marks in word mark_sect of pmarks[p] the entries that can still reach
    // min_value in a span ending after part p. 0.
    int process_mark(TeraSplitResult const* split, Eval* eval, int min_value, int sec_start,
                     int sec_len, TeraProc* miniproc, int mark_sect, VBit** pmarks, VBit const* fcp,
                     VBit const* fcm);

    VBit** get_modules() const { return posModule; }
    bool is_full() const { return currentFill >= 64; }
    int is_reverse() const { return reverseMode; }

    // Block-local entry numbers of every candidate back to slots:
    // map[e >> filter_log] | (e & low bits). 0.
    static int map_block_result(TeraResult* result, Large const* map, int filter_log);

private:
    int outLen;            // words of each output array (cp has at least 2 len_max)
    int planeLen;          // words of every plane (len_max)
    int numPos;            // query positions
    int copyCap;           // room in fromCopy/toCopy
    int resetCap;          // room in resetModule
    VBit* zeroPlane;       // shared all-zero plane (reverse end, absent tokens)
    VBit* sinkPlane;       // takes the bits of tokens without a plane; never read
    VBit* placeOf[256];    // where an entry token's bit goes: its plane or sinkPlane

    void alloc_outputs(int len_max, int qlen);
    VBit* new_plane(int len);
    void add_copy(VBit* from, VBit* to);
    // Sets bit `bit` in word `pos` of the plane(s) of the token (or set) at *s.
    int place_token(Token const** s, int pos, VBit mask);
};

// eval(q, m', c) with the matches raised by q - c (capped at c) for a longer query.
int eval_corr(EditReeval::Eval* eval, int q, int m, int c);
// Longest query length from c up to max_query at which a fully matched entry
// of length c still reaches min_value.
int get_max_query(EditReeval::Eval* eval, int c, int min_value, int max_query);

// The kernel of a query for entries of up to len_max positions, and a count
// of sections begin .. end - 1 on it (0, or negative for a failure).
typedef std::function<std::unique_ptr<EditReeval>()> EditKernelMaker;
typedef std::function<int(EditReeval* kernel, size_t begin, size_t end)> EditSectionCount;

// A task of a spread count takes at least so many sections of 64 entries:
// fewer do not pay for its start.
constexpr size_t EDIT_MIN_SECTIONS_PER_TASK = 8;

// Counts the sections 0 .. work.size() - 1 (work[k]: the kernel work of
// section k, in any unit): all with `own` on the calling thread unless the
// caller's task budget (`zod_task_budget`) leaves room for several tasks of
// EDIT_MIN_SECTIONS_PER_TASK sections at least; then on the task pool in
// runs of about equal work, twice as many runs as threads, each run with a
// kernel of its own from `make`. A section must write only what is its own.
// 0, or -1 when a run's count failed.
int edit_count_sections(const std::vector<int>& work, EditReeval* own, const EditKernelMaker& make,
                        const EditSectionCount& count);

#endif
