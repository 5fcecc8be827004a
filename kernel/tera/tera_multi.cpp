// TeraMulti: the object, its accessors and the record coding.
#include "kernel/tera/tera_multi.h"

#include <cstring>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_id_map.h"

// ---- MultiCoding ----

MultiCoding::MultiCoding(TeraIndex* strings, const HuffmanTree* word_comp, int offset_bits)
    : offsetBits(offset_bits), stringArray(strings) {
  numEntries = strings ? strings->numEntry : 0;
  wordCodes = new Large[numEntries + 1]();
  codeLengths = new uint8_t[numEntries + 1]();
  if (word_comp) word_comp->action(TeraMulti::export_codes, this);
}

void MultiCoding::clean() {
  delete[] wordCodes;
  delete[] codeLengths;
  wordCodes = nullptr;
  codeLengths = nullptr;
  numEntries = 0;
}

int MultiCoding::insert_code(Bit symbol, Bit code, int len) {
  if (symbol == 0xFFFFFFFFu) {
    rareCode = code;
    rareLength = len;
    return 0;
  }
  if (symbol >= numEntries) return 0;
  wordCodes[symbol] = code;
  codeLengths[symbol] = (uint8_t)len;
  return 1;
}

int MultiCoding::put(int id, BitStream* stream) const {
  if (id < 0 || (Large)id >= numEntries) return -1;
  int len = codeLengths[id];
  if (len > 0) return stream->put(wordCodes[id], len);
  // A rare word: the escape code, then its number.
  int bits = rareLength > 0 ? stream->put(rareCode, rareLength) : 0;
  return bits + stream->put((Large)id, offsetBits);
}

// ---- TeraMulti ----

TeraMulti::TeraMulti()
    : editStruct(nullptr),
      autoStruct(nullptr),
      multiScan(nullptr),
      optionFlags(0),
      sepChar(0),
      unmappedChar(0),
      mapConfig(nullptr),
      numWords(0),
      numRecords(0),
      maxWords(0),
      maxLine(0),
      offsetBits(0),
      compSize(0),
      compHeap(nullptr),
      numStart(0),
      compStart(nullptr),
      infoHandle(nullptr),
      singleInfo(nullptr),
      fastSingle(nullptr),
      addLen(0),
      addMap{},
      addSeps(nullptr),
      tokenLengths(nullptr),
      fileMapped(0),
      instExt(nullptr),
      instExtEnabled(false) {}

TeraMulti::TeraMulti(const TeraMap* map, char sep, TeraTransform* phonetics, int use_auto) : TeraMulti() {
  init(map, sep, phonetics, use_auto != 0);
}

TeraMulti::~TeraMulti() {
  clean();
  drop_lookups();
  drop_extension();
}

void TeraMulti::drop_lookups() {
  delete editStruct;
  delete autoStruct;
  delete multiScan;
  editStruct = nullptr;
  autoStruct = nullptr;
  multiScan = nullptr;
  mapConfig = nullptr;
}

int TeraMulti::init(const TeraMap* map, char sep, TeraTransform* phonetics, bool use_auto) {
  drop_lookups();
  sepChar = sep;
  optionFlags = 0;
  unmappedChar.store(0, std::memory_order_relaxed);  // taken from the new map on first use
  memset(addMap, 0, sizeof(addMap));
  int rc = 0;
  if (use_auto) {
    optionFlags = USE_AUTO;
    autoStruct = new TeraAuto(map, phonetics);
    mapConfig = autoStruct->get_tera_map();
  } else {
    editStruct = new TeraEdit();
    rc = editStruct->init(map, phonetics);
    mapConfig = editStruct->get_tera_map();
  }
  return rc < 0 ? -1 : 0;
}

int TeraMulti::clean() {
  if (!fileMapped) {
    delete[] compHeap;
    delete[] compStart;
    delete[] tokenLengths;
  }
  compHeap = nullptr;
  compStart = nullptr;
  tokenLengths = nullptr;
  stringArray.clean();
  delete infoHandle;
  delete singleInfo;
  delete fastSingle;
  infoHandle = nullptr;
  singleInfo = nullptr;
  fastSingle = nullptr;
  fileMapped = 0;
  numStart = 0;
  numWords = 0;
  numRecords = 0;
  maxWords = 0;
  maxLine = 0;
  compSize = 0;
  return 0;
}

int TeraMulti::has_reverse_info() const {
  if (!infoHandle) return -1;
  return infoHandle->reverseInfo ? 1 : 0;
}

bool TeraMulti::is_parallelizable() const {
  const TeraTransform* phonetics = nullptr;
  if (editStruct)
    phonetics = editStruct->get_phonetics();
  else if (autoStruct)
    phonetics = autoStruct->get_phonetic();
  return phonetics ? phonetics->is_parallelizable() : true;
}

int TeraMulti::words(const char* filename, int info) const {
  if (!editStruct) return 0;
  return editStruct->write(filename, info == 0);
}

// ---- record coding ----

int TeraMulti::offset_bits_for(int num_words) {
  if (num_words <= 1023) return 10;
  int bits = 11;
  while (bits < 31 && ((VInt)1 << bits) <= (VInt)num_words) bits++;
  return bits;
}

uint16_t TeraMulti::clamp_token_length(VInt sum) {
  if (sum < 0) return 0;
  return sum > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)sum;
}

VInt TeraMulti::put_record(uint8_t* heap, VInt reserved, VInt pos, const uint8_t* code, int n) {
  if (n < 0 || pos < 0) return -1;
  int head = n + 1 <= 255 ? 1 : 3;
  if ((VInt)n + 3 > 0xFFFF || pos + head + n > reserved) return -1;
  if (head == 1) {
    heap[pos] = (uint8_t)(n + 1);
  } else {
    heap[pos] = 0;
    heap[pos + 1] = (uint8_t)((n + 3) >> 8);
    heap[pos + 2] = (uint8_t)((n + 3) & 0xFF);
  }
  if (n > 0) memcpy(heap + pos + head, code, (size_t)n);
  return pos + head + n;
}

int TeraMulti::export_codes(Bit symbol, Bit code, int len, void* coding) {
  return static_cast<MultiCoding*>(coding)->insert_code(symbol, code, len);
}

// The total length of the record at `p`, or 0 when its header passes `end`.
static VInt record_length(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return 0;
  if (*p) return *p;
  if (end - p < 3) return 0;
  return ((VInt)p[1] << 8) | p[2];
}

const uint8_t* TeraMulti::get_comp_record(Large id) const {
  if (!compHeap || !compStart || id >= numRecords || id / 2 >= (Large)numStart) return nullptr;
  VInt off = compStart[id / 2];
  if (off < 0 || off >= compSize) return nullptr;
  const uint8_t* end = compHeap + compSize;
  const uint8_t* p = compHeap + off;
  if (id & 1) {
    VInt len = record_length(p, end);
    if (len <= 0 || len > end - p) return nullptr;
    p += len;
  }
  if (record_length(p, end) <= 0) return nullptr;
  return p + (*p ? 1 : 3);
}

// ---- the parts that ask the instant extension ----

void TeraMulti::drop_extension() {
  delete instExt;
  instExt = nullptr;
  instExtEnabled = false;
}

Large TeraMulti::num_records() const {
  if (instExtEnabled && instExt) return numRecords + (Large)instExt->get_num_records();
  return numRecords;
}

int TeraMulti::get_max_words() const {
  return instExtEnabled && instExt ? instExt->get_max_words() : maxWords;
}

int TeraMulti::get_max_line() const {
  return instExtEnabled && instExt ? instExt->get_max_line() : maxLine;
}

int TeraMulti::get_token_length(Large base_id) const {
  if (instExtEnabled && instExt && base_id >= instExt->get_first_instant_id()) {
    if (has_reverse_info() <= 0) return -1;
    Large r = instExt->get_multiword_id(base_id);
    if (r == ZodIdMap::NONE) return -1;
    if (r < numRecords) return tokenLengths ? tokenLengths[r] : -1;
    return instExt->get_token_length(r);
  }
  if (!tokenLengths || !infoHandle) return -1;
  Large r = infoHandle->get_index(base_id);
  if (r == ZodIdMap::NONE || r >= numRecords) return -1;
  return tokenLengths[r];
}

// The snapshot operations go to the extension, which exists only with infos.
int TeraMulti::snapshot_len() const { return infoHandle && instExt ? instExt->snapshot_len() : 0; }

int TeraMulti::create_snapshot(SnapshotIter* iter) const {
  return infoHandle && instExt ? instExt->create_snapshot(iter) : 0;
}

int TeraMulti::activate_snapshot(SnapshotIter* iter) {
  return infoHandle && instExt ? instExt->activate_snapshot(iter) : 0;
}

int TeraMulti::release_snapshot() { return infoHandle && instExt ? instExt->release_snapshot() : 0; }

int TeraMulti::clean_snapshot(SnapshotIter* iter) {
  return infoHandle && instExt ? instExt->clean_snapshot(iter) : 0;
}
