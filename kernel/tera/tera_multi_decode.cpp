// TeraMulti: records decoded back into texts, and the re-evaluation queries.
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/zod/zod_id_map.h"

int TeraMulti::get_size(BitSource* source) const {
  if (!sizeComp.infoArray) return -1;
  return (int)source->get(&sizeComp);
}

int TeraMulti::get_word(BitSource* source) const {
  if (!wordComp.infoArray) return -1;
  int sym = (int)source->get(&wordComp);
  if (sym < 0) {
    if (offsetBits < 1 || offsetBits > 31) return -1;
    sym = (int)source->get(offsetBits);
  }
  return sym >= 0 && sym < numWords ? sym : -1;
}

// A decoder reads up to 9 bytes ahead of the bits it takes (a 31-bit code,
// a 31-bit number and held bits). Near the end of the heap the rest of the
// heap is decoded from a zero-padded copy, so that a corrupt code never
// reads past the heap.
static constexpr int TAIL_ROOM = 16;

namespace {
struct TailGuard {
  const uint8_t* heapEnd;     // null: the source is not in the heap
  const uint8_t* limit;       // the end of the data a word may start in
  uint8_t tail[TAIL_ROOM * 3] = {};

  TailGuard(const uint8_t* heap, const uint8_t* end, const BitSource* source)
      : heapEnd(heap && source->curPos >= heap && source->curPos <= end ? end : nullptr), limit(end) {}

  // False when the source has passed the data it may take.
  bool check(BitSource* source) {
    if (!heapEnd) return true;
    if (limit == heapEnd && heapEnd - source->curPos < TAIL_ROOM) {
      VInt rest = heapEnd - source->curPos;
      if (rest < 0) return false;
      memcpy(tail, source->curPos, (size_t)rest);
      source->curPos = tail;
      limit = tail + rest;
    }
    // Bytes fetched ahead for bits not yet taken may lie past the limit.
    return source->curPos <= limit + TAIL_ROOM / 2;
  }
};
}  // namespace

int TeraMulti::decode(BitSource* source, char* buf, int exact_words) const {
  buf[0] = 0;
  TailGuard guard(compHeap, compHeap ? compHeap + compSize : nullptr, source);
  if (!guard.check(source)) return -1;
  int count = get_size(source);
  if (count < 0 || count > MAX_SPLIT_WORDS || count > maxWords) return -1;
  if (exact_words && exact_words != count) return 0;
  int room = get_max_line();
  int len = 0;
  ZodAttach at;
  for (int i = 0; i < count; i++) {
    if (!guard.check(source)) return buf[0] = 0, -1;
    int w = get_word(source);
    const char* text = w < 0 ? nullptr : stringArray.get_line((Large)w, &at);
    if (!text) return buf[0] = 0, -1;
    size_t n = strlen(text);
    if ((VInt)len + 1 + (VInt)n > room) return buf[0] = 0, -1;
    buf[len++] = sepChar;
    memcpy(buf + len, text, n);
    len += (int)n;
  }
  buf[len] = 0;
  return len;
}

int TeraMulti::decode_record(Large id, char* buf, int exact_words) const {
  buf[0] = 0;
  const uint8_t* code = get_comp_record(id);
  if (!code || id >= numRecords) return -1;
  BitSource source(code, 0);
  return decode(&source, buf, exact_words);
}

// The record number of an info: the extension's for its ids, else the info
// map's; NONE when unknown.
static Large record_of(const TeraMulti* multi, Large info) {
  if (multi->instExtEnabled && multi->instExt && info >= multi->instExt->get_first_instant_id())
    return multi->instExt->get_multiword_id(info);
  return multi->infoHandle ? multi->infoHandle->get_index(info) : ZodIdMap::NONE;
}

const char* TeraMulti::show(Large info, ZodAttach* at) const {
  if (has_reverse_info() <= 0) return nullptr;
  Large r = record_of(this, info);
  if (r == ZodIdMap::NONE) return nullptr;
  if (r >= numRecords) return instExt ? instExt->get_multiword_copy(r, at) : nullptr;
  char* buf = static_cast<char*>(at->alloc(get_max_line() + 1));
  int n = decode_record(r, buf, 0);
  if (n < 0) return nullptr;
  return n == 0 ? buf : buf + 1;
}

int TeraMulti::get_word_ids(int info, Large** items, ZodAttach* at) const {
  if (info < 0) return numWords;
  *items = nullptr;
  if (!infoHandle) return -1;
  Large r = infoHandle->get_index((Large)info);
  const uint8_t* code = r == ZodIdMap::NONE ? nullptr : get_comp_record(r);
  if (!code) return -1;
  BitSource source(code, 0);
  TailGuard guard(compHeap, compHeap + compSize, &source);
  int count = guard.check(&source) ? get_size(&source) : -1;
  if (count < 0 || count > MAX_SPLIT_WORDS || count > maxWords) return -1;
  Large* ids = static_cast<Large*>(at->alloc(sizeof(Large) * (size_t)(count + 1)));
  for (int i = 0; i < count; i++) {
    int w = guard.check(&source) ? get_word(&source) : -1;
    if (w < 0) return -1;
    ids[i] = (Large)w;
  }
  *items = ids;
  return count;
}

char* TeraMulti::get_word(Large item, ZodAttach* at) const { return stringArray.get_line_copy(item, at); }

const char* TeraMulti::get_line(Large info, ZodAttach* at) const {
  if (info < (Large)numWords) return stringArray.get_line(info, at);
  return instExt ? instExt->get_singleword_copy(info, at) : nullptr;
}

const char* TeraMulti::get_line_static(const TeraMulti* multi, Large info, ZodAttach* at) {
  return multi->get_line(info, at);
}

TeraQuery* TeraMulti::seval(const char* query, int options, TeraEval::Mode mode,
                            TeraEval::Model model) const {
  TeraQuery* inner =
      new TeraStandardQuery(query, mode, model, mapConfig, options & TeraEval::TRANSPOSE);
  return new SingleQuery(inner, this);
}

TeraQuery* TeraMulti::eval(const char* query, const TeraMap* map, char sep, int options,
                           TeraEval::Model model) const {
  if (!query || !*query)
    // The identity map: a query without map compares nothing.
    return new TeraStandardQuery("", TeraEval::EXACT, TeraEval::MAXIMUM, TeraMap::get_ident_map(), 0);
  if (options & EXACT) return new MultiExactQuery(query, map, 0);
  if (options & PHRASE_DETECT)
    return new TeraStandardQuery(query, TeraEval::COVER, model, map,
                                 TeraEval::NO_GLOB | TeraEval::TRANSPOSE);
  ZodAttach at;
  const char* words[MAX_SPLIT_WORDS];
  int n = tera_decompose(query, words, MAX_SPLIT_WORDS, sep, 1, 0, 0, &at);
  MultiQuery* mq = new MultiQuery(options, model, sep, map);
  mq->set_words(n < 0 ? 0 : n, words);
  return mq;
}
