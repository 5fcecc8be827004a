// DimeFulltext: settings, accessors, the per-document word lists and clean-up.
#include "kernel/dime/dime_fulltext.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"

void FulltextBits::set_count(Large n, Large offset_docs) {
  sortMap = nullptr;
  offset = offset_docs;
  if (n == 0) {
    recordBits = 0;
    lowerBits = 32;
    bitmaskLower = 0xFFFFFFFFu;
    bitmaskRecord = 0;
    return;
  }
  recordBits = DimeFulltext::min_bits(n);
  lowerBits = 32 - recordBits;
  bitmaskLower = lowerBits >= 32 ? 0xFFFFFFFFu : (Large)((1ULL << lowerBits) - 1);
  bitmaskRecord = ~bitmaskLower;
}

DimeFulltext::~DimeFulltext() { clean(); }

Large DimeFulltext::min_bits(Large n) {
  Large bits = 0;
  while (n) {
    ++bits;
    n >>= 1;
  }
  return bits;
}

int DimeFulltext::init(const TeraMap* cfg, const char* file_loc, const char* phonetics, const char* skip_words,
                       const char* no_skip_words, const char* skip_words_export, const char* ignore,
                       int skip_level, int exact, const char* src_trans, int max_plain_text,
                       const char* add_sep, int add_len) {
  skipThreshold = skip_level;
  maxPlainText = max_plain_text;
  exactResult = exact;
  addLen = add_len;
  if (singleIndex.init(cfg, nullptr) < 0) return ZOD_ERROR("singleIndex.init(cfg, nullptr)", -1, -1);
  if (src_trans != nullptr && *src_trans) {
    delete sourceTrans;
    sourceTrans = TeraTransform::factory(src_trans, nullptr);
  }
  if (phonetics != nullptr && *phonetics) {
    delete phonTrans;
    phonTrans = TeraTransform::factory(phonetics, nullptr);
  }
  auto keep = [this](const char* given, const char** member) {
    if (given != nullptr) *member = memAt.attach(given);
  };
  keep(file_loc, &fileLoc);
  keep(skip_words, &skipFile);
  keep(no_skip_words, &noskipFile);
  keep(skip_words_export, &skipExport);
  keep(ignore, &ignoreExt);
  keep(add_sep, &addSep);
  if (sourceTrans) fulltextFeatures |= SOURCE_TRANS;
  if (phonTrans) fulltextFeatures |= USE_PHONETICS;
  return 0;
}

int DimeFulltext::configure(const DimeFulltext* other) {
  if (other == nullptr) return -1;
  exactResult = other->exactResult;
  fulltextFeatures = other->fulltextFeatures;
  return 0;
}

bool DimeFulltext::is_parallelizable() const {
  if (sourceTrans && !sourceTrans->is_parallelizable()) return false;
  if (phonTrans && !phonTrans->is_parallelizable()) return false;
  return true;
}

char* DimeFulltext::get_id_string(Large info, ZodAttach* at) const { return idIndex.get_entry(info, at); }

char* DimeFulltext::get_plain_text(const char* filename, ZodAttach* at) const {
  if (plainText == nullptr || filename == nullptr) return nullptr;
  ZodTimeSection ts("GET_PLAIN_TEXT");
  Large doc = idIndex.get_internal_id(filename);
  if (doc == 0) return nullptr;
  return plainText->get_line_copy(doc, at);
}

Large DimeFulltext::sub_resolve(Large info, const Large** infolist, int* bucket) const {
  Large b = get_bucket(info);
  *infolist = nullptr;
  if (bucket) *bucket = (int)b;
  if (infoHandle == nullptr || b >= numBuckets) return 0;
  return infoHandle[b].get_array(get_subinfo(info), infolist);
}

GetString DimeFulltext::get_string_hook() const {
  return [this](unsigned int entry, ZodAttach* at) -> const char* { return singleIndex.get_entry(entry, at); };
}

int DimeFulltext::get_num_items() const {
  if (plainText == nullptr || singleIndex.get_info_handle() == nullptr) return -1;
  return (int)singleIndex.get_info_handle()->numKeys;
}

char* DimeFulltext::get_item(Large item, ZodAttach* at) const { return singleIndex.get_entry(item, at); }

int DimeFulltext::get_items(Large info, const Large** items) {
  *items = nullptr;
  if (gen_count_items() < 0 || countItems == nullptr) return 0;
  return (int)countItems->get_array(info, items);
}

int DimeFulltext::gen_count_items() {
  if (countItems != nullptr) return 0;
  ZodTimeSection ts("GENERATE_COUNT_ITEMS");
  const Large num_docs = idIndex.get_info_handle() ? idIndex.get_info_handle()->numKeys : 0;
  std::unique_ptr<ZodIdMap> made(new ZodIdMap());
  const ZodIdMap* words = singleIndex.get_info_handle();
  if (num_docs == 0 || words == nullptr) {
    countItems = made.release();
    return 0;
  }
  ZodBulk pool(10000);
  std::vector<ZodBulk::List*> lists(num_docs, nullptr);
  for (Large k = 0; k < words->numKeys; ++k) {
    const Large* infos = nullptr;
    Large n = words->get_array(k, &infos);
    for (Large i = 0; i < n; ++i) {
      const Large* hits = nullptr;
      int b = 0;
      Large nh = sub_resolve(infos[i], &hits, &b);
      for (Large h = 0; h < nh && hits[h] != 0; ++h) {
        Large doc = ftBits[b].document(hits[h]);
        if (doc >= num_docs) continue;  // a corrupt hit names no document
        if (pool.inc(lists[doc], k) == nullptr) return ZOD_ERROR("pool.inc(lists[doc], k)", -1, -1);
      }
    }
  }
  if (made->build(num_docs, lists.data(), nullptr) < 0) return ZOD_ERROR("countItems->build()", -1, -1);
  countItems = made.release();
  return 0;
}

int DimeFulltext::get_multiword_aliases(TeraAliasReader* areader, ZodBigTree<long>* multi_tree, char sep) {
  if (areader == nullptr) return 0;
  const char* to = nullptr;
  const char* from = nullptr;
  int penalty = 0;
  VInt line = 0;
  int rc;
  while ((rc = areader->read_entry(&to, &from, &penalty, &line)) > 0) {
    if (from == nullptr) return ZOD_ERROR("areader->read_entry(&to, &from, &penalty, &line)", -1, -1);
    if (to != nullptr) {
      if (strchr(to, sep) != nullptr) multi_tree->insert(to);
    } else if (strchr(from, sep) != nullptr) {
      multi_tree->insert(from);
    }
  }
  if (rc < 0) return ZOD_ERROR("areader->read_entry(&to, &from, &penalty, &line)", rc, -1);
  areader->rewind();
  return 0;
}

int DimeFulltext::clean() {
  int rc = 0;
  if (idHandle == idIndex.get_info_handle()) idHandle = nullptr;
  if (idIndex.clean() < 0) rc = ZOD_ERROR("idIndex.clean()", -1, -1);
  if (singleIndex.clean() < 0) rc = ZOD_ERROR("singleIndex.clean()", -1, -1);
  if (phonIndex.clean() < 0) rc = ZOD_ERROR("phonIndex.clean()", -1, -1);
  delete idHandle;
  idHandle = nullptr;
  delete[] ftBits;
  ftBits = nullptr;
  delete[] ftNum;
  ftNum = nullptr;
  delete[] infoHandle;
  infoHandle = nullptr;
  delete countItems;
  countItems = nullptr;
  delete plainText;
  plainText = nullptr;
  delete sourceTrans;
  sourceTrans = nullptr;
  delete phonTrans;
  phonTrans = nullptr;
  if (!isMapped) {
    delete[] sepMap;
    delete[] lengthMapping;
    delete[] sortMap;
  }
  sepMap = nullptr;
  lengthMapping = nullptr;
  sortMap = nullptr;
  lengthMappingLen = 0;
  dfMap = nullptr;
  phonDfMap = nullptr;
  numBuckets = 0;
  bucketBits = 0;
  avgLength = 0;
  fulltextFeatures = 0;  // nothing that a feature names is left
  isMapped = 0;
  fileLoc = ".";
  ignoreExt = skipFile = noskipFile = skipExport = addSep = nullptr;
  memAt.release();
  return rc;
}

int DimeFulltext_init() { return 1; }
