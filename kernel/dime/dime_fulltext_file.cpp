// DimeFulltext::save and read: the full-text block inside the method's data.
// The reader trusts nothing: every count is checked against the bytes left
// and against the automata before anything is allocated or mapped, and every
// hit must name a document below N.
#include <cstring>
#include <memory>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

// What the automaton reports as its entries (paths; the empty entry counts).
Large auto_paths(const TeraAuto& automaton) {
  return automaton.forwardAutoData ? (Large)automaton.forwardAutoData->get_num_paths() : 0;
}

// The keys of its hit lists: 0 for an automaton without words.
Large auto_keys(const TeraAuto& automaton) {
  return automaton.forwardAutoData && automaton.get_info_handle() ? automaton.get_info_handle()->numKeys : 0;
}

// Whether `num` 32-bit values (after alignment to 8) still fit the data.
bool fits(ZodFile* file, VUint num, VUint value_size) {
  Huge size = file->get_size();
  Huge pos = file->get_pos();
  if (pos > size) return false;
  VUint left = (VUint)(size - pos);
  return num <= left / value_size;
}

// An array of `num` values, copied into new memory or pointing into the
// mapping. Requires: the size was checked with `fits`.
template <class T>
T* read_array(ZodFile* file, Large num, bool mapped) {
  if (mapped) {
    T* arr = nullptr;
    return file->get_arr(num, &arr) == 0 ? arr : nullptr;
  }
  std::unique_ptr<T[]> arr(new T[num > 0 ? num : 1]);
  if (file->copy((Huge)num * (Huge)sizeof(T), arr.get(), 8) < 0) return nullptr;
  return arr.release();
}

}  // namespace

VInt DimeFulltext::save(ZodFile* file) const {
  const Large num_ids = auto_paths(idIndex);
  file->mem_open("Fulltext Structure");
  file->mem_info("Entries: %d", idIndex.forwardAutoData ? (int)num_ids - 1 : -1);
  file->put_int(fulltextFeatures);
  file->put_string(fileLoc);
  file->put_string(ignoreExt);
  file->put_string(skipFile);
  file->put_string(noskipFile);
  file->put_string(skipExport);
  file->put_int(skipThreshold);
  file->put_int(maxPlainText);
  file->put_int(numBuckets);
  file->put_int(bucketBits);
  for (Large b = 0; b < numBuckets; ++b) {
    file->put_int(ftNum[b]);
    if (infoHandle[b].save(file) < 0) return ZOD_ERROR("infoHandle[x].save(file)", -1, -1);
  }
  file->mem_point("ID-String Index Structure");
  if (idIndex.save(file) < 0) return ZOD_ERROR("idIndex.save(file)", -1, -1);
  file->mem_point("Single Word Index Structure");
  if (singleIndex.save(file) < 0) return ZOD_ERROR("singleIndex.save(file)", -1, -1);
  if (fulltextFeatures & PLAIN_TEXT) {
    file->mem_point("Fulltext Plain Text Structure");
    if (plainText == nullptr || plainText->save(file) < 0) return ZOD_ERROR("plainText->save(file)", -1, -1);
  }
  if (fulltextFeatures & SOURCE_TRANS) {
    if (sourceTrans == nullptr || sourceTrans->magic_save(file) < 0)
      return ZOD_ERROR("sourceTrans->magic_save(file)", -1, -1);
  }
  const Large num_words = auto_keys(singleIndex);
  file->put_int(num_words);
  if (num_words > 0) {
    file->put_arr(num_words, dfMap);
    file->write(256, sepMap, 8);
  }
  file->put_string(addSep);
  file->put_int(addLen);
  if (fulltextFeatures & USE_PHONETICS) {
    file->mem_point("Phonetic Index Structure");
    if (phonIndex.save(file) < 0) return ZOD_ERROR("phonIndex.save(file)", -1, -1);
    if (phonTrans == nullptr || phonTrans->magic_save(file) < 0)
      return ZOD_ERROR("phonTrans->magic_save(file)", -1, -1);
    file->put_int(num_words);
    file->put_arr(phonDfMap ? num_words : 0, phonDfMap);
  }
  file->mem_point("Length Mapping");
  file->put_int(lengthMappingLen);
  if (lengthMappingLen > 0) {
    file->put_arr(lengthMappingLen, lengthMapping);
    if (fulltextFeatures & OPTIMIZE) file->put_arr(lengthMappingLen, sortMap);
  }
  file->put_int(exactResult);
  file->put_int(avgLength);
  file->mem_close();
  return num_ids;
}

VInt DimeFulltext::read(ZodFile* file) {
  clean();
  isMapped = file->is_mapped() ? 1 : 0;
  const bool mapped = isMapped != 0;
  fulltextFeatures = file->get_int();
  fileLoc = file->get_string(&memAt);
  ignoreExt = file->get_string(&memAt);
  skipFile = file->get_string(&memAt);
  noskipFile = file->get_string(&memAt);
  skipExport = file->get_string(&memAt);
  skipThreshold = file->get_int();
  maxPlainText = file->get_int();
  numBuckets = file->get_large();
  bucketBits = file->get_large();
  if (file->has_failed()) return ZOD_ERROR("file->get_int()", -1, -1);
  if (numBuckets < 1 || numBuckets > MAX_BUCKETS || bucketBits != (numBuckets == 1 ? 0 : min_bits(numBuckets - 1)))
    return ZOD_ERROR("numBuckets", (int)numBuckets, -1);

  ftBits = new FulltextBits[numBuckets];
  ftNum = new Large[numBuckets]();
  infoHandle = new ZodIdMap[numBuckets];
  for (Large b = 0; b < numBuckets; ++b) {
    ftNum[b] = file->get_large();
    if (file->has_failed() || infoHandle[b].read(file) < 0) return ZOD_ERROR("infoHandle[x].read(file)", -1, -1);
  }
  if (idIndex.read(file) < 0) return ZOD_ERROR("idIndex.read(file)", -1, -1);
  idHandle = idIndex.get_info_handle();
  if (singleIndex.read(file) < 0) return ZOD_ERROR("singleIndex.read(file)", -1, -1);
  if (fulltextFeatures & PLAIN_TEXT) {
    plainText = new TeraIndex();
    if (plainText->read(file) < 0) return ZOD_ERROR("plainText->read(file)", -1, -1);
  }
  if (fulltextFeatures & SOURCE_TRANS) {
    sourceTrans = TeraTransform::magic_read(file);
    if (sourceTrans == nullptr) return ZOD_ERROR("sourceTrans = TeraTransform::magic_read(file)", -1, -1);
  }

  const Large num_words = auto_keys(singleIndex);
  Large d = file->get_large();
  if (file->has_failed() || d != num_words) return ZOD_ERROR("D = file->get_int()", (int)d, -1);
  if (d > 0) {
    if (!fits(file, (VUint)d + 64, 4)) return ZOD_ERROR("dfMap", (int)d, -1);
    if (file->get_arr(d, &dfMap, &memAt) < 0) return ZOD_ERROR("file->get_arr(D, &dfMap)", -1, -1);
    if (mapped) {
      sepMap = reinterpret_cast<Token*>(file->read(256, 8));
    } else {
      sepMap = new Token[256];
      if (file->copy(256, sepMap, 8) < 0) return ZOD_ERROR("file->copy(256, sepMap)", -1, -1);
    }
    if (sepMap == nullptr) return ZOD_ERROR("sepMap", -1, -1);
  }
  addSep = file->get_string(&memAt);
  addLen = file->get_int();
  if (fulltextFeatures & USE_PHONETICS) {
    if (phonIndex.read(file) < 0) return ZOD_ERROR("phonIndex.read(file)", -1, -1);
    phonTrans = TeraTransform::magic_read(file);
    if (phonTrans == nullptr) return ZOD_ERROR("phonTrans = TeraTransform::magic_read(file)", -1, -1);
    Large p = file->get_large();
    if (file->has_failed() || p != num_words || !fits(file, p, 4)) return ZOD_ERROR("P = file->get_int()", (int)p, -1);
    if (file->get_arr(p, &phonDfMap, &memAt) < 0) return ZOD_ERROR("file->get_arr(P, &phonDfMap)", -1, -1);
  }

  const Large num_docs = idHandle ? idHandle->numKeys : 0;
  Large n = file->get_large();
  const VUint arrays = (fulltextFeatures & OPTIMIZE) ? 2 : 1;
  if (file->has_failed() || n != num_docs || !fits(file, (VUint)n * arrays, 4))
    return ZOD_ERROR("N = file->get_int()", (int)n, -1);
  lengthMappingLen = n;
  if (n > 0) {
    lengthMapping = read_array<Large>(file, n, mapped);
    if (lengthMapping == nullptr) return ZOD_ERROR("lengthMapping", -1, -1);
    if (fulltextFeatures & OPTIMIZE) {
      sortMap = read_array<Large>(file, n, mapped);
      if (sortMap == nullptr) return ZOD_ERROR("sortMap", -1, -1);
      for (Large i = 0; i < n; ++i)
        if (sortMap[i] >= n) return ZOD_ERROR("sortMap[i] < N", (int)i, -1);
    }
  }
  exactResult = file->get_int();
  avgLength = file->get_large();
  if (file->has_failed()) return ZOD_ERROR("file->get_int()", -1, -1);

  // Derived splits; every bucket and every hit must stay below N.
  Large offset = 0;
  for (Large b = 0; b < numBuckets; ++b) {
    if (ftNum[b] > n - offset) return ZOD_ERROR("ftNum[b] <= N", (int)b, -1);
    ftBits[b].set_count(ftNum[b], offset);
    ftBits[b].sortMap = (fulltextFeatures & OPTIMIZE) ? sortMap : nullptr;
    offset += ftNum[b];
    const FulltextBits& bits = ftBits[b];
    const ZodIdMap& map = infoHandle[b];
    for (Large k = 0; k < map.numKeys; ++k) {
      const Large* hits = nullptr;
      Large nh = map.get_array(k, &hits);
      for (Large h = 0; h < nh; ++h) {
        VUint record = bits.lowerBits >= 32 ? 0 : hits[h] >> bits.lowerBits;
        if (hits[h] != 0 && record + bits.offset >= n) return ZOD_ERROR("hit below N", (int)b, -1);
      }
    }
  }
  return auto_paths(idIndex);
}
