// DimeFulltext::make: identifier automaton, skip words, lengths, partition
// into buckets, per-bucket hit lists, word and phonetic automata and the
// document frequencies.
#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_reader.h"
#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// More documents than this always go through the partition.
constexpr Large kSingleBucketDocs = 16777214;

// Most hits gathered before they move into their lists (8 bytes each).
constexpr size_t kHitBuffer = (size_t)1 << 20;

int word_limit() {
  static int limit = ZodTracer::announce("FULLTEXT_WORD_LIMIT", &limit, __FILE__, __LINE__);
  return limit > 0 ? limit : 0;
}

int make_threads() {
  static int threads = ZodTracer::announce("NUM_THREADS_FULLTEXT_MAKE", &threads, __FILE__, __LINE__);
  return zod_get_trace_num_threads(threads);
}

// Counts the changes of document along the hit lists of one word entry.
Large count_documents(const DimeFulltext* ft, const Large* infos, Large num_infos) {
  Large count = 0;
  Large last = 0;
  for (Large i = 0; i < num_infos; ++i) {
    const Large* hits = nullptr;
    int b = 0;
    Large n = ft->sub_resolve(infos[i], &hits, &b);
    for (Large h = 0; h < n && hits[h] != 0; ++h) {
      Large doc = ft->ftBits[b].document(hits[h]);
      if (doc != last) ++count;
      last = doc;
    }
  }
  return count;
}

}  // namespace

int DimeFulltext::make_sep_map() {
  if (sepMap == nullptr || isMapped) sepMap = new Token[256];
  return dime_fulltext_sep_map(&singleIndex.mapConfig, addSep, sepMap);
}

int DimeFulltext::calculate_buckets(Large num_lines, DimeFulltextReader* reader, Large limit_length) {
  ZodTimeSection ts("Determine Partition");
  delete[] sortMap;
  sortMap = new Large[num_lines > 0 ? num_lines : 1];
  std::iota(sortMap, sortMap + num_lines, 0u);
  const Large* lengths = lengthMapping;
  // Stable, so that equal lengths keep document order and builds repeat.
  std::stable_sort(sortMap, sortMap + num_lines, [lengths](Large a, Large b) { return lengths[a] < lengths[b]; });
  Large* reverse = new Large[num_lines > 0 ? num_lines : 1];
  for (Large i = 0; i < num_lines; ++i) reverse[sortMap[i]] = i;
  reader->set_sort_map(reverse);
  fulltextFeatures |= OPTIMIZE;

  delete[] ftNum;
  ftNum = new Large[MAX_BUCKETS]();
  Large bucket = 0;
  Large count = 0;
  Large width = 4;
  // Closes the current bucket with `docs` and opens the next; false when
  // that would pass the last bucket.
  auto close_bucket = [&](Large docs, Large next_count, Large next_width) {
    ftNum[bucket] = docs;
    if (bucket + 1 >= MAX_BUCKETS) return false;
    ++bucket;
    count = next_count;
    width = next_width;
    return true;
  };
  for (Large pos = 1; pos < num_lines;) {
    Large len = lengths[sortMap[pos]];
    if (limit_length != 0 && len > limit_length) len = limit_length;
    Large shift = min_bits(bucket) + 1 + width;
    Large capacity = shift >= 32 ? 0 : 0xFFFFFFFFu >> shift;
    if (count < capacity) {
      if ((VUint)len <= (1ULL << width) - 1) {
        ++count;
        ++pos;
      } else if (32 - (min_bits(count) + 1) > width) {
        ++width;
      } else if (!close_bucket(count - 1, 1, min_bits(len))) {
        return -1;
      }
    } else if (!close_bucket(count, 0, min_bits(len))) {
      return -1;
    }
  }
  ftNum[bucket] = count;
  numBuckets = bucket + 1;
  delete[] ftBits;
  ftBits = new FulltextBits[numBuckets];
  Large offset = 0;
  for (Large b = 0; b < numBuckets; ++b) {
    ftBits[b].set_count(ftNum[b], offset);
    ftBits[b].sortMap = sortMap;
    offset += ftNum[b];
  }
  reader->set_partition(ftNum, numBuckets);
  return (int)numBuckets;
}

int DimeFulltext::make(TeraReader* ireader, int options, TeraAliasReader* areader, ZodReporter* rep) {
  ZodReporter::pscale(rep, 110, "Making Fulltext Index");
  make_sep_map();
  if (fileLoc == nullptr && sourceTrans == nullptr)
    throw ZodException("(E) Error: No file location for fulltext resources defined.");
  const char* doc_dir = sourceTrans ? nullptr : fileLoc;

  // Identifiers.
  ZodReporter::psect(rep, 20, "Making ID-String Index");
  DimeFulltextFilenameReader fulltext_reader(ireader, doc_dir, rep);
  int num_ids = idIndex.make(&fulltext_reader, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr);
  if (num_ids < 0)
    return ZOD_ERROR("rc = idIndex.make(&fulltext_reader, nullptr, 100, TeraAuto::REVERSE, rep)", num_ids, -1);
  idHandle = idIndex.get_info_handle();
  const Large num_docs = idHandle ? idHandle->numKeys : 0;
  std::unique_ptr<TeraAutoReader> entry_reader(idIndex.build_reader());
  ZodReporter::pstop(rep, "Making ID-String Index");

  // Multi-word alias keys; the tree's empty key counts as one.
  std::unique_ptr<TeraAuto> multi_scanner;
  {
    ZodBigTree<long> multi_tree;
    if (get_multiword_aliases(areader, &multi_tree, ' ') < 0)
      return ZOD_ERROR("get_multiword_aliases(areader, &multi_tree, sep)", -1, -1);
    if (multi_tree.size() > 1) {
      multi_scanner.reset(new TeraAuto(nullptr, nullptr));
      BigTreeReader tree_reader(&multi_tree);
      // The automaton's NO_INFO would enter no strings at all; the scan
      // needs the strings and reads no infos (every tree value is 0).
      int rc = multi_scanner->make(&tree_reader, &singleIndex.mapConfig, 100, 0, ZodReporter::null(), nullptr,
                                   nullptr);
      if (rc < 0)
        return ZOD_ERROR("multi_scanner->make(&tree_reader, norm_map, 100, 0, ZodReporter::null())", rc, -1);
      multi_tree.remove();
    }
  }

  delete[] ftBits;
  ftBits = new FulltextBits[1];
  ftBits[0].recordBits = 7;
  ftBits[0].lowerBits = 25;
  ftBits[0].bitmaskRecord = 0xFE000000u;
  ftBits[0].bitmaskLower = 0x01FFFFFFu;
  numBuckets = 1;

  // Lengths and skip words.
  ZodReporter::psect(rep, 45, "Making Skip Word Structure");
  delete[] lengthMapping;
  lengthMapping = new Large[num_docs > 0 ? num_docs : 1]();
  lengthMappingLen = num_docs;
  const Large limit = (Large)word_limit();
  DimeFulltextReader reader(&singleIndex.mapConfig, doc_dir, ignoreExt, entry_reader.get(), &ftBits, sourceTrans,
                            addSep ? addSep : "", addLen, lengthMapping, num_docs, limit, rep);
  entry_reader.release();  // the reader owns it now
  if (options & STORE_TEXT) {
    delete plainText;
    plainText = new TeraIndex();
    // A read table always has a collation ("ascii" when none was saved):
    // naming it now keeps the saved bytes equal after a read.
    plainText->colFacet = TeraCollation::factory("ascii");
    fulltextFeatures |= PLAIN_TEXT;
    reader.set_plain_text(plainText, maxPlainText > 0 ? (VInt)maxPlainText * 1024 : 0);
  }
  ZodReporter::psect(rep, 50, "Filling Skip Words");
  FulltextSkipTree skip_words(&singleIndex.mapConfig, 1);
  int total_skip = fill_skip_words(&skip_words, &reader, skipThreshold, skipFile, noskipFile, skipExport, rep);
  if (total_skip < 0)
    return ZOD_ERROR(
        "total_skip = fill_skip_words(&skip_words, &ftreader, skipThreshold, skipFile, noskipFile, skipExport, rep)",
        total_skip, -1);
  ZodReporter::pstop(rep, "Filling Skip Words");
  reader.set_skip_words(&skip_words);
  // Words the distribution will see: skip words are emitted once, not per
  // occurrence.
  VInt dist_words = reader.numStrings;
  {
    ZodBigTree<long>::Iter it(&skip_words);
    for (; it.more(); it.next()) dist_words -= *it.value();
  }
  if (skipThreshold < 1 || skipThreshold > 99) {
    ZodReporter::psect(rep, 60, "Filling Length Map");
    ZodReporter::pscale(rep, -1000000, "Filling Length Map");
    const char* word = nullptr;
    Large hit = 0;
    int bucket = 0;
    VInt line = 0;
    VInt words = 0;
    int rc;
    while ((rc = reader.get_line(&word, &hit, &bucket, &line, 0)) != 0)
      if (rc > 0) ++words;
    ZodReporter::ppset(rep, words, "Filling Length Map");
    dist_words = words;
    ZodReporter::pstop(rep, "Filling Length Map");
  }
  avgLength = reader.lastDoc ? (Large)(reader.sumLengths / reader.lastDoc) : 0;
  reader.rewind();
  if (multi_scanner) reader.set_multi_scanner(multi_scanner.get());
  ZodReporter::pstop(rep, "Making Skip Word Structure");

  // Partition.
  Large longest = reader.maxLength;
  if (limit > 0 && limit < longest) longest = limit;
  bool single = false;
  if (num_docs <= kSingleBucketDocs) {
    ftBits[0].set_count(num_docs, 0);
    single = longest < ftBits[0].bitmaskLower;
  }
  if (single) {
    numBuckets = 1;
    delete[] ftNum;
    ftNum = new Large[1]{num_docs};
    reader.set_partition(ftNum, 1);
    ZodReporter::printf(rep, "Single subindex configured\n");
  } else {
    ZodReporter::psect(rep, 65, "Determining Index Partition");
    int made = calculate_buckets(num_docs, &reader, limit);
    ZodReporter::pstop(rep, "Determining Index Partition");
    if (made < 0) return ZOD_ERROR("calculate_buckets(N, reader, FULLTEXT_WORD_LIMIT)", made, -1);
    if (made == 1)
      ZodReporter::printf(rep, "Single subindex configured\n");
    else
      ZodReporter::printf(rep, "%d subindexes configured\n", made);
  }

  // Distribution into per-bucket word trees.
  ZodReporter::printf(rep, "Building Fulltext Index\n");
  const int auto_option = (options & (ENABLE_SUFFIX | TOLERANT)) ? TeraAuto::BIDIRECT : 0;
  const TeraMap* phon_map = phonTrans && !phonTrans->needs_map() ? nullptr : &singleIndex.mapConfig;
  bucketBits = numBuckets == 1 ? 0 : min_bits(numBuckets - 1);
  ZodBulk pool(100000);
  const size_t buffer_hits = (size_t)std::clamp<VInt>(dist_words + 1, 4096, (VInt)kHitBuffer);
  auto trees = std::make_unique<FulltextHitLists>(&pool, numBuckets, buffer_hits);
  ZodReporter::psect(rep, 80, "Distributing Strings");
  ZodReporter::pscale(rep, dist_words, "Distributing Strings");
  {
    const char* word = nullptr;
    Large hit = 0;
    int bucket = 0;
    VInt line = 0;
    int rc;
    while ((rc = reader.get_line(&word, &hit, &bucket, &line, 0)) != 0) {
      if (rc < 0 || word == nullptr || (Large)bucket >= numBuckets || reader.lastId < 0) continue;
      if (trees->add((Large)bucket, (Large)reader.lastId, word, hit) < 0)
        return ZOD_ERROR("pool.inc(list, hit)", -1, -1);
    }
    if (trees->flush() < 0) return ZOD_ERROR("pool.inc(list, hit)", -1, -1);
  }
  ZodReporter::pstop(rep, "Distributing Strings");

  // Word automaton and per-bucket id maps.
  ZodReporter::psect(rep, 100, "Building Fulltext Index Automaton");
  std::vector<Large> counts(numBuckets);
  std::vector<std::vector<ZodBulk::List*>> list_store(numBuckets);
  std::vector<ZodBulk::List**> lists(numBuckets);
  trees->sort(reader.tokenTable);
  for (Large b = 0; b < numBuckets; ++b) {
    counts[b] = trees->size(b);
    list_store[b].assign(counts[b] + 1, nullptr);
    lists[b] = list_store[b].data();
  }
  InfoTreeReader tree_reader(trees.get(), lists.data(), numBuckets, bucketBits);
  int rc = singleIndex.make(&tree_reader, nullptr, 100, auto_option, rep, areader, nullptr);
  if (rc < 0) return ZOD_ERROR("singleIndex.make(&tree_reader, nullptr, 100, option, rep, areader)", rc, -1);
  delete[] infoHandle;
  infoHandle = new ZodIdMap[numBuckets];
  std::vector<int> built(numBuckets, 0);
  ZodParallel<ZodBulk::List**, ZodIdMap, int>::map(
      lists.data(), infoHandle, numBuckets, nullptr, nullptr,
      [&counts, &built](ZodBulk::List*** in, ZodIdMap* out, int*, Huge i) {
        built[(size_t)i] = counts[(size_t)i] ? out->build(counts[(size_t)i], *in, ZodReporter::null()) : 0;
      },
      make_threads(), ZodReporter::null());
  for (Large b = 0; b < numBuckets; ++b)
    if (built[b] < 0) return ZOD_ERROR("infoHandle[b].build(count, lists, rep)", built[b], -1);
  ZodReporter::pstop(rep, "Building Fulltext Index Automaton");

  if (phonTrans != nullptr) {
    ZodReporter::psect(rep, 110, "Building Transformed Index Automaton");
    ZodReporter::printf(rep, "Making Transformed Index\n");
    std::unique_ptr<TransAliasReader> trans_alias;
    if (areader != nullptr) {
      areader->rewind();
      trans_alias.reset(new TransAliasReader(areader, phonTrans));
    }
    TransReader trans_reader(trees.get(), phonTrans, numBuckets, &singleIndex);
    rc = phonIndex.make(&trans_reader, phon_map, 100, auto_option, rep, trans_alias.get(), nullptr);
    if (rc < 0) return ZOD_ERROR("phonIndex.make(&trans_reader, map, 100, option, rep, alias_reader)", rc, -1);
    ZodReporter::pstop(rep, "Building Transformed Index Automaton");
  }
  trees.reset();

  // Document frequencies.
  const ZodIdMap* words = singleIndex.get_info_handle();
  const Large num_words = words ? words->numKeys : 0;
  dfMap = nullptr;
  if (num_words > 0) {
    dfMap = (Large*)memAt.calloc((size_t)num_words * sizeof(Large));
    for (Large k = 0; k < num_words; ++k) {
      const Large* infos = nullptr;
      Large n = words->get_array(k, &infos);
      dfMap[k] = count_documents(this, infos, n);
    }
  }
  phonDfMap = nullptr;
  if (phonTrans != nullptr && num_words > 0) {
    phonDfMap = (Large*)memAt.calloc((size_t)num_words * sizeof(Large));
    const ZodIdMap* codes = phonIndex.get_info_handle();
    const Large num_codes = codes ? codes->numKeys : 0;
    std::vector<Large> docs;
    for (Large c = 0; c < num_codes; ++c) {
      const Large* entries = nullptr;
      Large ne = codes->get_array(c, &entries);
      docs.clear();
      for (Large e = 0; e < ne; ++e) {
        if (entries[e] >= num_words) continue;
        const Large* infos = nullptr;
        Large ni = words->get_array(entries[e], &infos);
        for (Large i = 0; i < ni; ++i) {
          const Large* hits = nullptr;
          int b = 0;
          Large nh = sub_resolve(infos[i], &hits, &b);
          for (Large h = 0; h < nh && hits[h] != 0; ++h) docs.push_back(ftBits[b].document(hits[h]));
        }
      }
      // Ascending order, as a min-heap would give them.
      std::sort(docs.begin(), docs.end());
      Large count = 0;
      Large last = 0;
      for (Large d : docs) {
        if (d != last) ++count;
        last = d;
      }
      for (Large e = 0; e < ne; ++e)
        if (entries[e] < num_words) phonDfMap[entries[e]] = count;
    }
  }
  return num_ids;
}
