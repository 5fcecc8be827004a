// A multi-word index filled by hand from a few record lines: the word table,
// both code trees, the record heap, the start table, token lengths and
// (optionally) the info maps, laid out as the index's coding describes. The
// lookup stays empty. Used by the core tests and the "MULTI" fuzz seeds.
#ifndef TERA_MULTI_CORE_SUPPORT_H
#define TERA_MULTI_CORE_SUPPORT_H

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace tera_multi_test {

inline std::vector<std::string> split_words(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The info of record r in the fixture.
inline Large info_of(Large r, int copy = 0) { return r * 10 + (Large)copy; }

// Fills `m` (made with a lookup and a map) with `lines` as records 1..n in
// the given order. Options: MAKE_INFO (record r holds infos info_of(r, k) for
// k < copies[r - 1], default 1), REVERSE_INFO. Returns false on failure.
inline bool fill_by_hand(TeraMulti* m, const std::vector<std::string>& lines, int options,
                         const std::vector<int>& copies = {}) {
  const char sep = m->sepChar;
  std::vector<std::vector<std::string>> recs;
  std::set<std::string> words = {""};
  for (const auto& l : lines) {
    recs.push_back(split_words(l, sep));
    for (const auto& w : recs.back()) words.insert(w);
  }
  std::vector<std::string> table(words.begin(), words.end());
  std::map<std::string, int> number;
  for (size_t i = 0; i < table.size(); i++) number[table[i]] = (int)i;
  std::vector<const char*> ptrs;
  for (const auto& w : table) ptrs.push_back(w.c_str());
  m->clean();
  if (m->stringArray.make((Large)ptrs.size(), ptrs.data(), false, 0, ZodReporter::null()) < 0) return false;
  if (m->stringArray.resort("ascii") < 0) return false;
  m->numWords = (int)table.size();
  m->numRecords = (Large)lines.size() + 1;
  m->offsetBits = TeraMulti::offset_bits_for(m->numWords);

  // Occurrences and records per word; word counts per record.
  std::vector<VInt> occ(table.size(), 0), in_recs(table.size(), 0);
  std::map<int, VInt> sizes;
  for (const auto& r : recs) {
    std::set<int> seen;
    for (const auto& w : r) {
      occ[number[w]]++;
      if (seen.insert(number[w]).second) in_recs[number[w]]++;
    }
    sizes[(int)r.size()]++;
  }
  HuffmanStat wstat;
  VInt rare = 0;
  for (size_t i = 0; i < table.size(); i++) {
    if (occ[i] == 0) continue;
    if (in_recs[i] > TeraMulti::RARE_LIMIT)
      wstat.insert((Bit)i, occ[i]);
    else
      rare += occ[i];
  }
  if (rare) wstat.insert(0xFFFFFFFFu, rare);
  if (m->wordComp.make(&wstat) < 0) return false;
  HuffmanStat sstat;
  for (const auto& [n, c] : sizes) sstat.insert((Bit)n, c);
  if (m->sizeComp.make(&sstat) < 0) return false;

  MultiCoding coding(&m->stringArray, &m->wordComp, m->offsetBits);
  VInt reserved = 1;
  std::vector<std::vector<uint8_t>> codes;
  for (const auto& r : recs) {
    std::vector<uint8_t> code(16 + r.size() * 16, 0);
    BitStream bs(code.data());
    bs.put(&m->sizeComp, (Bit)r.size());
    for (const auto& w : r) coding.put(number[w], &bs);
    code.resize((size_t)bs.end());
    reserved += (VInt)code.size() + 8;
    codes.push_back(code);
  }
  m->compHeap = new uint8_t[reserved]();
  m->compHeap[0] = 1;
  m->numStart = (int)((m->numRecords + 1) / 2);
  m->compStart = new VInt[m->numStart]();
  VInt pos = 1;
  for (size_t i = 0; i < codes.size(); i++) {
    Large r = (Large)i + 1;
    if (r % 2 == 0) m->compStart[r / 2] = pos;
    pos = TeraMulti::put_record(m->compHeap, reserved, pos, codes[i].data(), (int)codes[i].size());
    if (pos < 0) return false;
  }
  m->compSize = pos;
  m->tokenLengths = new uint16_t[m->numRecords]();
  m->maxWords = 0;
  m->maxLine = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    VInt sum = 0;
    for (const auto& w : recs[i]) sum += m->mapConfig->tok_len(w.c_str(), true);
    m->tokenLengths[i + 1] = TeraMulti::clamp_token_length(sum);
    m->maxWords = std::max(m->maxWords, (int)recs[i].size());
    m->maxLine = std::max(m->maxLine, (int)lines[i].size() + 1);
  }
  m->optionFlags |= options & (TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO);
  if (options & TeraMulti::MAKE_INFO) {
    ZodBulk pool(100000);
    std::vector<ZodBulk::List*> infos(m->numRecords, nullptr);
    for (Large r = 1; r < m->numRecords; r++) {
      int n = r - 1 < copies.size() ? copies[r - 1] : 1;
      infos[r] = pool.get(n);
      for (int k = 0; k < n; k++) infos[r]->array[k] = info_of(r, k);
    }
    m->infoHandle = new ZodIdMap();
    if (m->infoHandle->build(m->numRecords, infos.data(), nullptr) < 0) return false;
    if ((options & TeraMulti::REVERSE_INFO) && m->infoHandle->build_reverse() < 0) return false;
    std::vector<std::vector<Large>> hits(table.size());
    hits[0] = {0, 1, 0xFFFFFFFFu};
    for (size_t i = 0; i < recs.size(); i++) {
      std::set<int> seen;
      for (const auto& w : recs[i])
        if (seen.insert(number[w]).second) hits[number[w]].push_back((Large)i + 1);
    }
    std::vector<ZodBulk::List*> lists(table.size(), nullptr);
    for (size_t i = 0; i < table.size(); i++) {
      lists[i] = pool.get((int)hits[i].size());
      std::copy(hits[i].begin(), hits[i].end(), lists[i]->array);
    }
    m->singleInfo = new ZodIdMap();
    if (m->singleInfo->build((Large)table.size(), lists.data(), nullptr) < 0) return false;
  }
  return true;
}

}  // namespace tera_multi_test

#endif
