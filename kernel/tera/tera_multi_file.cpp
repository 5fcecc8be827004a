// TeraMulti: the "MULTI" file section and the factory that re-creates it.
//
// A read trusts nothing in the section: every count, offset and code is
// checked against the bytes before it is used, allocations are bounded by
// the bytes that remain, and a section that does not hold together leaves
// the index clean and answers -1.
#include <cstring>
#include <typeinfo>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr int KNOWN_OPTIONS = TeraMulti::UNIQUIFY | TeraMulti::MAKE_INFO | TeraMulti::HAS_PHONETICS |
                              TeraMulti::USE_AUTO | TeraMulti::REVERSE_INFO | TeraMulti::MULTIPLE |
                              TeraMulti::FAST_SINGLE | TeraMulti::OPTIMIZE_HITS | TeraMulti::MERGE_ENTRIES |
                              TeraMulti::HAS_MULTI_SCAN | TeraMulti::HAS_MULTI_ALIAS;

// No record line is longer than this; a larger maxLine is a corrupt count
// that would size every decode buffer.
constexpr int MAX_LINE_LIMIT = 1 << 22;
// Words of a record plus the parts added separators make of them.
constexpr int MAX_WORDS_LIMIT = 1 << 16;

// Bytes left after the current position; 0 for a counting file.
Huge remaining(ZodFile* file) {
  Huge left = file->get_size() - file->get_pos();
  return left > 0 ? left : 0;
}

// `n` values of an array block: a view into a mapping, or a new array of our
// own from a stream. 0, or -1 when the block is longer than the bytes left.
template <class T>
int read_block(ZodFile* file, VInt n, bool mapped, T** out) {
  *out = nullptr;
  if (n < 0 || (VUint)n > (VUint)remaining(file) / sizeof(T)) return -1;
  VInt bytes = n * (VInt)sizeof(T);
  if (mapped) {
    char* data = file->read(bytes, nullptr, 8);
    if (!data && n) return -1;
    *out = reinterpret_cast<T*>(data);
    return 0;
  }
  T* array = new T[n ? n : 1];
  if (file->copy(bytes, array, 8) < 0 || file->has_failed()) {
    delete[] array;
    return -1;
  }
  *out = array;
  return 0;
}

// A symbol check over the codes of a tree.
struct SymbolBound {
  Bit limit;       // symbols below it are valid
  bool escape;     // the escape symbol is valid too
  bool ok = true;
};

int check_symbol(Bit symbol, Bit, int, void* arg) {
  SymbolBound* b = static_cast<SymbolBound*>(arg);
  if (!(symbol < b->limit || (b->escape && symbol == 0xFFFFFFFFu))) b->ok = false;
  return 0;
}

const uint8_t zeroBytes[8] = {};

}  // namespace

VInt TeraMulti::save(ZodFile* file) const {
  if ((compSize > 0 && !compHeap) || (numStart > 0 && !compStart) || (numRecords > 0 && !tokenLengths) ||
      ((optionFlags & MAKE_INFO) && (!infoHandle || !singleInfo)) || ((optionFlags & FAST_SINGLE) && !fastSingle) ||
      ((optionFlags & HAS_MULTI_SCAN) && !multiScan))
    return ZOD_ERROR("TeraMulti::save(incomplete index)", -1, -1);
  file->mem_open("Multi Word Structure");
  file->put_magic("MULTI");
  file->put_char(sepChar);
  file->put_int(optionFlags);
  file->put_int(addLen);
  if (addLen) {
    file->write(256, addMap, 8);
    file->put_string(addSeps);
  }
  file->put_int(numWords);
  file->put_int(numRecords);
  file->put_int(maxWords);
  file->put_int(maxLine);
  file->put_int(offsetBits);
  file->put_vint(compSize);
  file->put_int(numStart);
  if (optionFlags & USE_AUTO) {
    file->mem_point("Single Word Lookup (TeraAuto)");
    if (autoStruct) {
      autoStruct->save(file);
    } else {
      TeraAuto empty(nullptr, nullptr);
      empty.save(file);
    }
  } else {
    file->mem_point("Single Word Lookup (TeraEdit)");
    if (editStruct) {
      editStruct->save(file);
    } else {
      TeraEdit empty;
      empty.save(file);
    }
  }
  if (optionFlags & HAS_MULTI_SCAN) {
    file->mem_point("Multi Word Scanner (TeraAuto)");
    multiScan->save(file);
  }
  file->mem_point("Compression Handle");
  wordComp.save(file);
  sizeComp.save(file);
  file->mem_point("String heap");
  stringArray.save(file);
  if (compSize) {
    file->mem_point("Compressed Records");
    file->write(compSize, compHeap, 8);
  }
  if (numStart) {
    file->mem_point("Record Pointer");
    file->write((VInt)numStart * 8, compStart, 8);
  }
  if (optionFlags & MAKE_INFO) {
    file->mem_point("Hit Lists");
    infoHandle->save(file);
    file->mem_point("Single Word Hit Lists");
    singleInfo->save(file);
  }
  if (optionFlags & FAST_SINGLE) {
    file->mem_point("Fast Single Hit List");
    fastSingle->save(file);
  }
  file->mem_point("Token String Lengths");
  file->write((VInt)numRecords * 2, numRecords ? (const void*)tokenLengths : zeroBytes, 8);
  file->mem_close();
  return 0;
}

VInt TeraMulti::read(ZodFile* file) {
  int magic;
  try {
    magic = file->get_magic("MULTI");
  } catch (const ZodException&) {
    magic = -1;
  }
  if (magic != 0) return ZOD_ERROR("file->get_magic(\"MULTI\")", -1, -1);
  clean();
  drop_lookups();
  int rc;
  try {
    rc = read_body(file);
  } catch (const ZodException&) {
    rc = ZOD_ERROR("file->read(MULTI)", -1, -1);
  }
  if (rc < 0) {
    clean();
    drop_lookups();
    optionFlags = 0;
    addLen = 0;
    addSeps = nullptr;
    memset(addMap, 0, sizeof(addMap));
    return -1;
  }
  return numRecords;
}

int TeraMulti::read_body(ZodFile* file) {
  bool mapped = file->is_mapped() != 0;
  fileMapped = mapped ? 1 : 0;
  unmappedChar.store(0, std::memory_order_relaxed);  // the map read here decides it
  sepChar = file->get_char();
  optionFlags = file->get_int();
  addLen = file->get_int();
  if (file->has_failed()) return ZOD_ERROR("file->get_int()", -1, -1);
  if (optionFlags & ~KNOWN_OPTIONS) return ZOD_ERROR("optionFlags", -1, -1);
  if ((optionFlags & FAST_SINGLE) && !(optionFlags & MAKE_INFO)) return ZOD_ERROR("optionFlags", -1, -1);
  if (addLen < 0) return ZOD_ERROR("addLen", -1, -1);
  memset(addMap, 0, sizeof(addMap));
  addSeps = nullptr;
  if (addLen) {
    if (file->copy(256, addMap, 8) < 0) return ZOD_ERROR("file->copy(addMap)", -1, -1);
    addSeps = file->get_string(&memAt);
    if (!addSeps) return ZOD_ERROR("addSeps = file->get_string()", -1, -1);
    for (int b = 0; b < 256; b++)
      if (addMap[b] > 1) return ZOD_ERROR("addMap", -1, -1);
  }
  numWords = file->get_int();
  numRecords = file->get_large();
  maxWords = file->get_int();
  maxLine = file->get_int();
  offsetBits = file->get_int();
  compSize = file->get_vint();
  numStart = file->get_int();
  if (file->has_failed()) return ZOD_ERROR("file->get_int()", -1, -1);

  if (optionFlags & USE_AUTO) {
    autoStruct = new TeraAuto(nullptr, nullptr);
    if (autoStruct->read(file) < 0) return ZOD_ERROR("autoStruct->read(file)", -1, -1);
    mapConfig = autoStruct->get_tera_map();
  } else {
    editStruct = new TeraEdit();
    if (editStruct->read(file) < 0) return ZOD_ERROR("editStruct->read(file)", -1, -1);
    mapConfig = editStruct->get_tera_map();
  }
  if (optionFlags & HAS_MULTI_SCAN) {
    multiScan = new TeraAuto(nullptr, nullptr);
    if (multiScan->read(file) < 0) return ZOD_ERROR("multiScan->read(file)", -1, -1);
  }
  if (wordComp.read(file) < 0) return ZOD_ERROR("wordComp.read(file)", -1, -1);
  if (sizeComp.read(file) < 0) return ZOD_ERROR("sizeComp.read(file)", -1, -1);
  if (stringArray.read(file) < 0) return ZOD_ERROR("stringArray.read(file)", -1, -1);

  if (compSize < 0 || read_block(file, compSize, mapped, &compHeap) < 0)
    return ZOD_ERROR("compHeap = file->read(compSize)", -1, -1);
  if (numStart < 0 || read_block(file, (VInt)numStart, mapped, &compStart) < 0)
    return ZOD_ERROR("compStart = file->read(numStart)", -1, -1);
  if (optionFlags & MAKE_INFO) {
    infoHandle = new ZodIdMap();
    if (infoHandle->read(file) < 0) return ZOD_ERROR("infoHandle->read(file)", -1, -1);
    singleInfo = new ZodIdMap();
    if (singleInfo->read(file) < 0) return ZOD_ERROR("singleInfo->read(file)", -1, -1);
  }
  if (optionFlags & FAST_SINGLE) {
    fastSingle = new ZodIdMap();
    if (fastSingle->read(file) < 0) return ZOD_ERROR("fastSingle->read(file)", -1, -1);
  }
  if (read_block(file, (VInt)numRecords, mapped, &tokenLengths) < 0)
    return ZOD_ERROR("tokenLengths = file->read(numRecords)", -1, -1);
  return check_image();
}

int TeraMulti::check_image() const {
  if (numWords < 0 || (Large)numWords != stringArray.numEntry) return ZOD_ERROR("numWords", -1, -1);
  if (numRecords == 0xFFFFFFFFu || (numRecords > 0 && numWords < 1)) return ZOD_ERROR("numRecords", -1, -1);
  if (maxWords < 0 || maxWords > MAX_WORDS_LIMIT) return ZOD_ERROR("maxWords", -1, -1);
  if (maxLine < 0 || maxLine > MAX_LINE_LIMIT) return ZOD_ERROR("maxLine", -1, -1);
  if (numRecords > 0 && offsetBits != offset_bits_for(numWords)) return ZOD_ERROR("offsetBits", -1, -1);
  if ((VInt)numStart != ((VInt)numRecords + 1) / 2) return ZOD_ERROR("numStart", -1, -1);
  if ((numRecords > 0) != (compSize > 0)) return ZOD_ERROR("compSize", -1, -1);
  if (compSize > 0 && compHeap[0] != 1) return ZOD_ERROR("compHeap[0]", -1, -1);
  for (int k = 0; k < numStart; k++) {
    // Two records of at least one byte lie between neighbouring entries.
    VInt off = compStart[k];
    if (off < 0 || off >= compSize || (k == 0 && off != 0) || (k > 0 && off < compStart[k - 1] + 2))
      return ZOD_ERROR("compStart", -1, -1);
  }
  if (addLen) {
    for (const char* p = addSeps; *p; p++)
      if (!addMap[(unsigned char)*p]) return ZOD_ERROR("addSeps", -1, -1);
  }
  SymbolBound words{(Bit)numWords, true};
  wordComp.action(check_symbol, &words);
  if (!words.ok) return ZOD_ERROR("wordComp", -1, -1);
  SymbolBound sizes{(Bit)MAX_SPLIT_WORDS + 1, false};
  sizeComp.action(check_symbol, &sizes);
  if (!sizes.ok) return ZOD_ERROR("sizeComp", -1, -1);
  if (infoHandle && infoHandle->numKeys > numRecords) return ZOD_ERROR("infoHandle", -1, -1);
  if (singleInfo && singleInfo->numKeys > (Large)numWords) return ZOD_ERROR("singleInfo", -1, -1);
  if (fastSingle && fastSingle->numKeys > (Large)numWords) return ZOD_ERROR("fastSingle", -1, -1);
  return 0;
}

ZodWrap* TeraMultifactoryCreate() { return new TeraMulti(); }

// A section that fails after its magic is deleted and declined, the file put
// back where it was.
ZodWrap* TeraMultifactory(ZodFile* file) { return read_or_decline(file, "MULTI", TeraMultifactoryCreate); }

static MagicFactory<ZodWrap> TeraMultifactory_instance(TeraMultifactory, TeraMultifactoryCreate,
                                                       typeid(TeraMulti*).name());
