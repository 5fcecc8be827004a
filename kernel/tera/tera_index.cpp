#include "kernel/tera/tera_index.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Zero bytes kept behind every heap: a bit decoder may take a few bytes past
// the last one holding code bits (see StringComp), and a string walk stops
// at the first NUL.
constexpr VInt kHeapSlack = 16;

bool valid_block_size(int bs) {
  return bs == 1 || bs == 2 || bs == 4 || bs == 8 || bs == 16 || bs == 32;
}

}  // namespace

// ---------------------------------------------------------------- construction

TeraIndex::TeraIndex(int num_entries, long buf_size)
    : colFacet(nullptr),
      heapMode(0),
      numEntry(0),
      maxEntry(0),
      entryStart(nullptr),
      entryBuffer(nullptr),
      compHandle(nullptr),
      bufferAllocatedSize(0),
      bufferUsedSize(0),
      blockSize(1),
      fileMapped(0),
      intAligned(false),
      heapOwned(true),
      offsetsOwned(true) {
  if (num_entries > 0)
    set_offsets(static_cast<Large*>(zod_alloc((size_t)num_entries * sizeof(Large), 0)), (Large)num_entries);
  if (buf_size > 0)
    set_heap(new_heap(buf_size), buf_size, 0);
}

TeraIndex::~TeraIndex() { clean(); }

int TeraIndex::init(int num_entries, int buf_size) {
  clean();
  if (num_entries > 0)
    set_offsets(static_cast<Large*>(zod_alloc((size_t)num_entries * sizeof(Large), 0)), (Large)num_entries);
  if (buf_size > 0)
    set_heap(new_heap(buf_size), buf_size, 0);
  return 0;
}

int TeraIndex::clean() {
  if (heapOwned)
    zod_delete(entryBuffer);
  if (offsetsOwned)
    zod_delete(entryStart);
  if (colFacet != nullptr)
    colFacet->destroy();
  delete compHandle;
  colFacet = nullptr;
  heapMode = 0;
  numEntry = 0;
  maxEntry = 0;
  entryStart = nullptr;
  entryBuffer = nullptr;
  compHandle = nullptr;
  bufferAllocatedSize = 0;
  bufferUsedSize = 0;
  blockSize = 1;
  fileMapped = 0;
  intAligned = false;
  heapOwned = true;
  offsetsOwned = true;
  return 0;
}

char* TeraIndex::new_heap(VInt size) {
  if (size < 0)
    size = 0;
  char* heap = static_cast<char*>(zod_alloc((size_t)(size + kHeapSlack)));
  heap[0] = 0;
  memset(heap + size, 0, kHeapSlack);
  return heap;
}

void TeraIndex::set_heap(char* heap, VInt allocated, VInt used) {
  if (heapOwned)
    zod_delete(entryBuffer);
  entryBuffer = heap;
  heapOwned = true;
  bufferAllocatedSize = allocated;
  bufferUsedSize = used;
}

void TeraIndex::set_offsets(Large* offsets, Large capacity) {
  if (offsetsOwned)
    zod_delete(entryStart);
  entryStart = offsets;
  offsetsOwned = true;
  maxEntry = capacity;
}

VInt TeraIndex::align_limit() {
  static int kb = ZodTracer::announce("INDEX_ALIGN_THRESHOLD_KB", &kb, __FILE__, __LINE__);
  return kb >= 1 ? (VInt)kb * 1024 : (VInt)4294967295LL;
}

// ---------------------------------------------------------------- read access

const char* TeraIndex::block_start(Large b) const {
  VInt pos = intAligned ? (VInt)entryStart[b] * 4 : (VInt)entryStart[b];
  return entryBuffer + pos;
}

// Walks a plain block by its NULs, never past the heap's data.
const char* TeraIndex::plain_entry(Large i) const {
  if (entryBuffer == nullptr)
    return nullptr;
  if (blockSize == 1)
    return block_start(i);
  const char* p = block_start(i / blockSize);
  const char* end = heap_end();
  for (Large k = i % blockSize; k > 0; --k) {
    if (p >= end)
      return nullptr;
    const char* nul = static_cast<const char*>(memchr(p, 0, end - p));
    if (nul == nullptr)
      return nullptr;
    p = nul + 1;
  }
  return p < end ? p : nullptr;
}

const char* TeraIndex::get_line(Large i, ZodAttach* at) const {
  if (i >= numEntry)
    return nullptr;
  if (compHandle == nullptr)
    return plain_entry(i);
  if (at == nullptr)
    return nullptr;
  BitSource source(reinterpret_cast<const uint8_t*>(block_start(i / blockSize)), 0);
  for (Large k = i % blockSize; k > 0; --k)
    if (compHandle->skip(&source, heap_end()) < -1)
      return nullptr;
  BitSource before = source;
  char* s = nullptr;
  compHandle->decode(&source, &s, at, heap_end());
  if (s != nullptr)
    return s;
  // -1 stands for a null entry and for a failure alike: only a null entry
  // reads as empty, a code running past the heap answers null.
  return compHandle->skip(&before, heap_end()) == -1 ? "" : nullptr;
}

char* TeraIndex::get_line_copy(Large i, ZodAttach* at) const {
  if (i >= numEntry || at == nullptr)
    return nullptr;
  if (compHandle == nullptr)
    return at->attach(plain_entry(i));
  BitSource source(reinterpret_cast<const uint8_t*>(block_start(i / blockSize)), 0);
  for (Large k = i % blockSize; k > 0; --k)
    if (compHandle->skip(&source, heap_end()) < -1)
      return nullptr;
  char* s = nullptr;
  compHandle->decode(&source, &s, at, heap_end());
  return s;
}

VInt TeraIndex::get_line_len(Large i) const {
  if (i >= numEntry)
    return 0;
  if (compHandle == nullptr) {
    const char* s = plain_entry(i);
    return s != nullptr ? (VInt)strlen(s) : 0;
  }
  if (blockSize == 1) {
    // A length code running past the heap reads as an undecodable entry.
    VInt len = compHandle->length(block_start(i), heap_end());
    return len < -1 ? 0 : len;
  }
  ZodAttach tmp;
  const char* s = get_line(i, &tmp);
  return s != nullptr ? (VInt)strlen(s) : 0;
}

Large TeraIndex::get_block(Large i, const char** strings, Large count, ZodAttach* at) const {
  if (i >= numEntry)
    return 0xFFFFFFFFu;
  if (count > numEntry - i)
    count = numEntry - i;
  if (count == 0)
    return 0;
  Large filled = 0;
  for (Large b = i / blockSize; filled < count; ++b) {
    Large first = b * (Large)blockSize;
    Large m = numEntry - first < (Large)blockSize ? numEntry - first : (Large)blockSize;
    const char** out = strings + filled;
    if (compHandle != nullptr) {
      if (at == nullptr ||
          compHandle->decode(block_start(b), (int)m, const_cast<char**>(out), at, heap_end()) < 0)
        return 0xFFFFFFFFu;
      // Null entries read as empty strings, as through get_line.
      for (Large k = 0; k < m; ++k)
        if (out[k] == nullptr)
          out[k] = "";
    } else if (blockSize == 1) {
      out[0] = plain_entry(first);
      if (out[0] == nullptr)
        return 0xFFFFFFFFu;
    } else {
      // One walk over the block's NULs, as plain_entry takes them one by one.
      if (entryBuffer == nullptr)
        return 0xFFFFFFFFu;
      const char* p = block_start(b);
      const char* end = heap_end();
      for (Large k = 0; k < m; ++k) {
        if (p >= end)
          return 0xFFFFFFFFu;
        out[k] = p;
        if (k + 1 < m) {
          const char* nul = static_cast<const char*>(memchr(p, 0, end - p));
          if (nul == nullptr)
            return 0xFFFFFFFFu;
          p = nul + 1;
        }
      }
    }
    filled += m;
  }
  return count;
}

Large TeraIndex::get_heap_pos(Large i) const {
  if (i >= numEntry)
    return 0xFFFFFFFFu;
  if (blockSize == 1)
    return entryStart[i];
  return entryStart[i / blockSize] + i % blockSize;
}

void TeraIndex::for_each(const std::function<void(const char*, int)>& fn) const {
  ZodAttach tmp;
  for (Large i = 0; i < numEntry; ++i) {
    fn(get_line(i, &tmp), (int)i);
    tmp.release();
  }
}

int TeraIndex::cmp(const char* a, const char* b, int prefix) const {
  return colFacet->compare_sort(a, b, prefix);
}

int TeraIndex::print(ZodReporter* rep) const {
  ZodReporter::printf(rep, "NUM_STRINGS\t %u\n", numEntry);
  ZodReporter::printf(rep, "NUM_BLOCS\t %u\n", num_blocks());
  ZodReporter::printf(rep, "BUF_SIZE\t %ld\n", (long)bufferAllocatedSize);
  ZodReporter::printf(rep, "INT_ALIGNED\t %d\n", intAligned ? 1 : 0);
  if (compHandle != nullptr)
    compHandle->print(rep);
  ZodReporter::printf(rep, "HEAP_MODE\t %d\n", heapMode);
  const char* name = colFacet != nullptr && colFacet->get_name() != nullptr ? colFacet->get_name() : "no collation";
  ZodReporter::printf(rep, "SORT_MODE\t %s\n", name);
  return 0;
}

// ---------------------------------------------------------------- the "TIDX" section

VInt TeraIndex::save(ZodFile* file) const {
  file->mem_open("String Table");
  file->mem_info("Number of entries: %d", (int)numEntry);
  file->mem_info("Total heap size: %ld", (long)bufferAllocatedSize);
  file->mem_info("intAligned: %d", intAligned ? 1 : 0);
  file->put_magic("TIDX");
  file->put_int(heapMode);
  file->put_int(numEntry);
  file->put_int(blockSize);
  file->put_huge((Huge)bufferUsedSize);
  file->put_int(compHandle != nullptr ? 1 : 0);
  file->put_char(intAligned ? 1 : 0);
  file->mem_point("Huffman Compression");
  if (compHandle != nullptr && compHandle->save(file) < 0) {
    file->mem_close();
    return ZOD_ERROR("compHandle->save(file)", -1, -1);
  }
  file->mem_point("String Pointers");
  file->write((VInt)num_blocks() * (VInt)sizeof(Large), entryStart, 8);
  file->mem_point("String Buffer");
  file->write(bufferUsedSize, entryBuffer, 8);
  file->put_string(colFacet != nullptr ? colFacet->get_name() : nullptr);
  file->mem_close();
  return 0;
}

// The heap stays in the mapping only where every walk over it ends inside
// the file: a plain heap must end with a NUL, and a coded heap needs the
// decoder's slack behind it. Otherwise it is copied with zero bytes behind.
int TeraIndex::read_heap(ZodFile* file, VInt used, bool plain) {
  if (!zod_file_room(file, (VUint)used))
    return -1;
  if (file->is_mapped()) {
    const char* p = file->read(used, 8);
    if (p == nullptr && used > 0)
      return -1;
    bool ends = plain ? used == 0 || p[used - 1] == 0 : file->get_size() - file->get_pos() >= kHeapSlack;
    if (ends && used > 0) {
      entryBuffer = const_cast<char*>(p);
      heapOwned = false;
    } else {
      set_heap(new_heap(used), used, used);
      if (used > 0)
        memcpy(entryBuffer, p, used);
    }
  } else {
    set_heap(new_heap(used), used, used);
    if (used > 0 && file->copy(used, entryBuffer, 8) != used)
      return -1;
  }
  return 0;
}

int TeraIndex::check_offsets() const {
  Large blocks = num_blocks();
  for (Large b = 0; b < blocks; ++b) {
    VInt pos = intAligned ? (VInt)entryStart[b] * 4 : (VInt)entryStart[b];
    if (pos >= bufferUsedSize)
      return -1;
  }
  return 0;
}

int TeraIndex::read_section(ZodFile* file) {
  int magic = file->get_magic("TIDX");
  if (magic != 0)
    return ZOD_ERROR("file->get_magic(\"TIDX\")", magic, -1);
  int mode = file->get_int();
  Large n = (Large)file->get_int();
  int bs = file->get_int();
  Huge used = file->get_huge();
  int comp_flag = file->get_int();
  int aligned = file->get_char();
  if (file->has_failed() || (mode != 0 && mode != 1) || !valid_block_size(bs) || used < 0 ||
      (comp_flag != 0 && comp_flag != 1) || (aligned != 0 && aligned != 1))
    return ZOD_ERROR("numEntry = file->get_int()", (int)n, -1);
  if (comp_flag) {
    compHandle = new StringComp();
    if (compHandle->read(file) < 0)
      return ZOD_ERROR("compHandle->read(file)", -1, -1);
  }
  numEntry = n;
  blockSize = bs;
  intAligned = aligned != 0;
  heapMode = mode;
  VUint blocks = num_blocks();
  int in_place = 0;
  void* offsets = zod_take_array(file, blocks * sizeof(Large), 4, &in_place);
  if (offsets == nullptr && blocks > 0) {
    numEntry = 0;
    return ZOD_ERROR("entryStart = file->read(num_blocks() * 4, 8)", -1, -1);
  }
  entryStart = static_cast<Large*>(offsets);
  offsetsOwned = !in_place;
  maxEntry = n;
  if (read_heap(file, used, compHandle == nullptr) < 0)
    return ZOD_ERROR("entryBuffer = file->read(bufferUsedSize, 8)", -1, -1);
  bufferUsedSize = bufferAllocatedSize = used;
  if (check_offsets() < 0)
    return ZOD_ERROR("entryStart[b] < bufferUsedSize", -1, -1);
  ZodAttach names;
  char* name = file->get_string(&names);
  if (file->has_failed())
    return ZOD_ERROR("file->get_string()", -1, -1);
  // An index saved without a collation was unsorted and reads back so: a
  // default here would be written by the next save.
  if (name != nullptr && *name != 0) {
    colFacet = TeraCollation::factory(name);
    if (colFacet == nullptr)
      return ZOD_ERROR("colFacet = TeraCollation::factory(name)", -1, -1);
  }
  fileMapped = file->is_mapped() ? 1 : 0;
  return 0;
}

VInt TeraIndex::read(ZodFile* file) {
  clean();
  int rc;
  try {
    rc = read_section(file);
  } catch (const ZodException&) {
    rc = ZOD_ERROR("file->get_magic(\"TIDX\")", -1, -1);
  }
  if (rc < 0) {
    clean();
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- registration

namespace {

ZodWrap* tera_index_create() { return new TeraIndex(0, 0); }

ZodWrap* tera_index_factory(ZodFile* file) { return read_or_decline(file, "TIDX", tera_index_create); }

MagicFactory<ZodWrap> tera_index_factory_instance(tera_index_factory, tera_index_create,
                                                  typeid(TeraIndex*).name());

}  // namespace
