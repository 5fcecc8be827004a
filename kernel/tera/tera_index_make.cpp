// Builds, updates and optimisation of TeraIndex.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_progress.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr VInt kMaxCompressedHeap = 4294967295LL;
constexpr int kMaxLine = 4096;  // a compressed file build reads lines of up to 4,095 bytes

VInt round4(VInt v) { return (v + 3) & ~(VInt)3; }

// Exponent 1 to 5 gives blocks of 2 to 32; anything else one string per block.
int block_of(int* block_log) {
  if (*block_log < 1 || *block_log > 5) {
    *block_log = 0;
    return 1;
  }
  return 1 << *block_log;
}

// The next line of at most 4,095 bytes without its trailing CR and LF bytes;
// false at the end.
bool next_line(FILE* stream, char* line) {
  if (fgets(line, kMaxLine, stream) == nullptr)
    return false;
  size_t len = strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
    line[--len] = 0;
  return true;
}

// Most bytes one string of `len` bytes can take when coded (31-bit codes).
VInt worst_coded(VInt len) { return ((len + 1) * 31 + 7) / 8 + 1; }

}  // namespace

// ---------------------------------------------------------------- file build

int TeraIndex::make(const char* filename, bool compress, ZodReporter* rep) {
  clean();
  if (rep == nullptr)
    rep = ZodReporter::use_default();
  struct stat st;
  if (filename == nullptr || stat(filename, &st) != 0) {
    ZodReporter::ev_wprintf(rep, "Trying to build index for file '%s' but file does not exist",
                            filename ? filename : "");
    return -2;
  }
  return compress ? make_file_compressed(filename, rep) : make_file_plain(filename, rep);
}

int TeraIndex::make_file_plain(const char* filename, ZodReporter* rep) {
  (void)rep;
  FILE* stream = ZodFile::open(filename, "rb");
  if (stream == nullptr)
    return ZOD_ERROR("stream = ZodFile::open(filename,\"rb\")", -1, -1);
  fseeko(stream, 0, SEEK_END);
  VInt size = (VInt)ftello(stream);
  fseeko(stream, 0, SEEK_SET);
  if (size <= 0) {
    fclose(stream);
    return 0;
  }
  char* heap = new_heap(size + 1);
  VInt got = (VInt)fread(heap, 1, (size_t)size, stream);
  fclose(stream);
  if (got != size) {
    zod_delete(heap);
    throw ZodException("Error reading TeraIndex, mismatch in size of entry buffer",
                       "Expected %ld bytes but read %ld", (long)size, (long)got);
  }
  heap[size] = 0;
  // Split in place: every line end becomes a NUL, CR LF counting as one end.
  std::vector<VInt> starts;
  starts.reserve(16);
  starts.push_back(0);
  for (VInt pos = 0; pos < size; ++pos) {
    char c = heap[pos];
    if (c != '\n' && c != '\r')
      continue;
    heap[pos] = 0;
    if (c == '\r' && pos + 1 < size && heap[pos + 1] == '\n')
      heap[++pos] = 0;
    starts.push_back(pos + 1);
  }
  if (starts.back() == size)
    starts.pop_back();
  Large n = (Large)starts.size();
  Large* offsets = static_cast<Large*>(zod_alloc((size_t)(n > 0 ? n : 1) * sizeof(Large), 0));
  if (size <= align_limit()) {
    for (Large i = 0; i < n; ++i)
      offsets[i] = (Large)starts[i];
    set_heap(heap, size, size);
  } else {
    // Each line moves to a 4-byte boundary of a new heap.
    VInt total = 0;
    for (Large i = 0; i < n; ++i)
      total += round4((VInt)strlen(heap + starts[i]) + 1);
    char* aligned = new_heap(total);
    VInt used = 0;
    for (Large i = 0; i < n; ++i) {
      VInt len = (VInt)strlen(heap + starts[i]);
      memcpy(aligned + used, heap + starts[i], len + 1);
      memset(aligned + used + len + 1, 0, round4(len + 1) - len - 1);
      offsets[i] = (Large)(used / 4);
      used += round4(len + 1);
    }
    zod_delete(heap);
    set_heap(aligned, total, total);
    intAligned = true;
  }
  set_offsets(offsets, n);
  numEntry = n;
  return 0;
}

int TeraIndex::make_file_compressed(const char* filename, ZodReporter* rep) {
  FILE* stream = ZodFile::open(filename, "rb");
  if (stream == nullptr)
    return ZOD_ERROR("stream = ZodFile::open(filename,\"rb\")", -1, -1);
  std::vector<char> line(kMaxLine);
  StringStats stats(StringComp::NUM_SLOTS);
  VInt count = 0;
  TeraLineProgress reading;
  while (next_line(stream, line.data())) {
    if (line[0] == 0)
      continue;
    stats.insert(line.data());
    if (reading.due(++count))
      ZodReporter::printf(rep, "%d entries read\n", (int)count);
  }
  if (reading.on())
    ZodReporter::printf(rep, "%d entries read\n", (int)count);
  compHandle = stats.make(rep);
  if (compHandle == nullptr) {
    fclose(stream);
    return ZOD_ERROR("compHandle = stats.make(rep)", -1, -1);
  }
  VInt heap_size = (compHandle->compSize + 7) / 8 + count;
  if (heap_size > kMaxCompressedHeap || count > 0xFFFFFFFFLL) {
    fclose(stream);
    clean();
    ZodReporter::ev_wprintf(rep, "Too much data for compression.\n");
    return -1;
  }
  set_heap(new_heap(heap_size), heap_size, 0);
  set_offsets(static_cast<Large*>(zod_alloc((size_t)(count > 0 ? count : 1) * sizeof(Large), 0)),
              (Large)count);
  rewind(stream);
  TeraLineProgress coding;
  std::vector<char> scratch;
  while (next_line(stream, line.data())) {
    if (line[0] == 0)
      continue;
    VInt len = (VInt)strlen(line.data());
    // The file may have changed since the first pass: never write past the heap.
    if ((VInt)numEntry >= count || bufferUsedSize + worst_coded(len) > bufferAllocatedSize) {
      scratch.resize((size_t)worst_coded(len));
      VInt w = (VInt)numEntry >= count ? -1 : compHandle->code(line.data(), len, scratch.data());
      if ((VInt)numEntry >= count || bufferUsedSize + w >= bufferAllocatedSize) {
        fclose(stream);
        VInt wrote = bufferUsedSize + (w > 0 ? w : 0);
        VInt allocated = bufferAllocatedSize;
        clean();
        throw ZodException("Error building TeraIndex, written over boundaries of entry buffer",
                           "Expected %ld bytes but wrote %ld", (long)allocated, (long)wrote);
      }
      if (w < 0) {
        fclose(stream);
        clean();
        return ZOD_ERROR("comp_size", (int)w, -1);
      }
      memcpy(entryBuffer + bufferUsedSize, scratch.data(), w);
      entryStart[numEntry++] = (Large)bufferUsedSize;
      bufferUsedSize += w;
      if (coding.due(numEntry))
        ZodReporter::printf(rep, "%d entries coded\n", (int)numEntry);
      continue;
    }
    VInt w = compHandle->code(line.data(), len, entryBuffer + bufferUsedSize);
    if (w < 0) {
      fclose(stream);
      clean();
      return ZOD_ERROR("comp_size", (int)w, -1);
    }
    entryStart[numEntry++] = (Large)bufferUsedSize;
    bufferUsedSize += w;
    if (coding.due(numEntry))
      ZodReporter::printf(rep, "%d entries coded\n", (int)numEntry);
  }
  fclose(stream);
  if (coding.on())
    ZodReporter::printf(rep, "%d entries coded\n", (int)numEntry);
  return 0;
}

// ---------------------------------------------------------------- array build

int TeraIndex::make(Large n, const char* const* strings, bool compress, int block_log, ZodReporter* rep) {
  clean();
  if (rep == nullptr)
    rep = ZodReporter::use_default();
  if (n > 0 && strings == nullptr)
    return ZOD_ERROR("strings != nullptr", -1, -1);
  blockSize = block_of(&block_log);
  int rc = compress ? make_compressed(n, strings, block_log, rep) : make_plain(n, strings, rep);
  if (rc < 0) {
    clean();
    return rc;
  }
  heapMode = 0;
  return 0;
}

int TeraIndex::make_plain(Large n, const char* const* strings, ZodReporter* rep) {
  ZodReporter::psect(rep, 20, "Reading entries");
  ZodReporter::pscale(rep, n, "Reading entries");
  VInt size = 0;
  for (Large i = 0; i < n; ++i) {
    size += (VInt)strlen(strings[i] ? strings[i] : "") + 1;
    if (intAligned)
      size = round4(size);
    ZodReporter::ppset(rep, i, "Reading entries");
  }
  ZodReporter::pstop(rep, "Reading entries");
  intAligned = size > align_limit();
  size += 4 * (VInt)n;
  if (intAligned ? size / 4 > 0xFFFFFFFFLL : size > 0xFFFFFFFFLL)
    return ZOD_ERROR("heap size within 32-bit offsets", -1, -1);
  Large blocks = (Large)(((VInt)n + blockSize - 1) / blockSize);
  set_heap(new_heap(size + 1), size + 1, 0);
  set_offsets(static_cast<Large*>(zod_alloc((size_t)(blocks > 0 ? blocks : 1) * sizeof(Large), 0)), n);
  ZodReporter::psect(rep, 95, "Making array");
  ZodReporter::pscale(rep, blocks, "Making array");
  VInt used = 0;
  for (Large b = 0; b < blocks; ++b) {
    entryStart[b] = (Large)(intAligned ? used / 4 : used);
    for (Large i = b * blockSize; i < n && i < (b + 1) * (Large)blockSize; ++i) {
      const char* s = strings[i] ? strings[i] : "";
      VInt len = (VInt)strlen(s);
      memcpy(entryBuffer + used, s, len + 1);
      used += len + 1;
    }
    if (intAligned) {
      memset(entryBuffer + used, 0, round4(used) - used);
      used = round4(used);
    }
    ZodReporter::ppset(rep, b, "Making array");
  }
  ZodReporter::pstop(rep, "Making array");
  if (used > bufferAllocatedSize) {
    ZodReporter::ev_wprintf(rep, "Buffer for compressed records is too small.\n");
    return -1;
  }
  bufferUsedSize = used;
  numEntry = n;
  return 0;
}

// Codes the n strings in blocks of blockSize with compHandle into a new heap
// and offsets, which replace the old ones only when all went well.
int TeraIndex::code_blocks(Large n, const char* const* strings, ZodReporter* rep) {
  Large blocks = (Large)(((VInt)n + blockSize - 1) / blockSize);
  // Room for the coded bits, a partial byte per block, the alignment gaps
  // and the closing NUL.
  VInt size = (compHandle->compSize + 7) / 8 + (VInt)blocks * (intAligned ? 4 : 1) + 4;
  char* heap = new_heap(size);
  Large* offsets = static_cast<Large*>(zod_alloc((size_t)(blocks > 0 ? blocks : 1) * sizeof(Large), 0));
  ZodReporter::psect(rep, 65, "Writing compressed records");
  ZodReporter::pscale(rep, n, "Writing compressed records");
  VInt used = 0;
  for (Large b = 0; b < blocks; ++b) {
    Large first = b * (Large)blockSize;
    int num = (int)(n - first < (Large)blockSize ? n - first : (Large)blockSize);
    offsets[b] = (Large)(intAligned ? used / 4 : used);
    VInt w = compHandle->code(num, strings + first, heap + used);
    if (w < 0 || used + w > size) {
      ZodReporter::pstop(rep, "Writing compressed records");
      zod_delete(heap);
      zod_delete(offsets);
      return ZOD_ERROR("compHandle->code(blockSize, strings, heap)", (int)w, -1);
    }
    used += w;
    if (intAligned) {
      memset(heap + used, 0, round4(used) - used);
      used = round4(used);
    }
    ZodReporter::ppset(rep, first, "Writing compressed records");
  }
  ZodReporter::pstop(rep, "Writing compressed records");
  heap[used++] = 0;
  if (intAligned) {
    memset(heap + used, 0, round4(used) - used);
    used = round4(used);
  }
  if (used > size) {
    zod_delete(heap);
    zod_delete(offsets);
    ZodReporter::ev_wprintf(rep, "Buffer for compressed records is too small.\n");
    return -1;
  }
  set_heap(heap, size, used);
  set_offsets(offsets, n);
  numEntry = n;
  return 0;
}

int TeraIndex::make_compressed(Large n, const char* const* strings, int block_log, ZodReporter* rep) {
  ZodReporter::psect(rep, 20, "Making statistics for compression");
  StringStats stats(StringComp::NUM_SLOTS);
  for (Large i = 0; i < n; ++i)
    stats.insert(strings[i]);
  compHandle = stats.make(rep);
  ZodReporter::pstop(rep, "Making statistics for compression");
  if (compHandle == nullptr)
    return ZOD_ERROR("compHandle = stats.make(rep)", -1, -1);
  VInt size = (compHandle->compSize + 7) / 8 + (VInt)(n >> block_log);
  if (size > kMaxCompressedHeap) {
    ZodReporter::ev_wprintf(rep, "Too much data for compression.\n");
    return -1;
  }
  intAligned = size > align_limit();
  return code_blocks(n, strings, rep);
}

// ---------------------------------------------------------------- heap, reader, set, tree

int TeraIndex::heap_make(Large n, char** entries, VInt heap_size, char* heap) {
  clean();
  Large* offsets = static_cast<Large*>(zod_alloc((size_t)(n > 0 ? n : 1) * sizeof(Large), 0));
  VInt first_nul = heap != nullptr ? (VInt)strlen(heap) : 0;
  VInt largest = 0;
  for (Large i = 0; i < n; ++i) {
    VInt pos = entries[i] != nullptr ? entries[i] - heap : first_nul;
    offsets[i] = (Large)pos;
    if (pos > largest)
      largest = pos;
  }
  VInt size = heap_size > largest ? heap_size : largest;
  entryBuffer = heap;
  bufferAllocatedSize = bufferUsedSize = size;
  set_offsets(offsets, n);
  numEntry = n;
  return 0;
}

VInt TeraIndex::reader_make(TeraReader* reader) {
  clean();
  TeraReaderStream stream(reader);
  VInt sum = 0;
  Large largest = 0;
  VInt lines = stream.for_each([&](const char* s, Large info) {
    sum += (VInt)strlen(s ? s : "") + 1;
    if (info > largest)
      largest = info;
    return 1;
  });
  if (lines <= 0)
    return lines < 0 ? 0 : lines;
  set_offsets(static_cast<Large*>(zod_alloc((size_t)(largest > 0 ? largest : 1) * sizeof(Large), 0)), largest);
  set_heap(new_heap(sum), sum, 0);
  stream.for_each([&](const char* s, Large info) { return update(info, s ? s : "") == 0 ? 1 : 0; });
  return lines;
}

VInt TeraIndex::set_make(ZodBSInterface* set) {
  clean();
  Huge bytes = 0;
  int count = set->estimate_heap(&bytes);
  if (count > 0)
    set_offsets(static_cast<Large*>(zod_alloc((size_t)count * sizeof(Large), 0)), (Large)count);
  if (bytes > 0)
    set_heap(new_heap(bytes), bytes, 0);
  intAligned = bytes > align_limit();
  colFacet = TeraCollation::factory("ascii");
  heapMode = 1;
  ZodReader* in = set->create_reader();
  if (in == nullptr)
    return 0;
  // The set's reader answers nonzero while it gives a key (with its count).
  const char* line = nullptr;
  VInt key_count = 0;
  while (in->read_line(&line, &key_count) != 0 && line != nullptr)
    update(numEntry, line);
  delete in;
  return numEntry;
}

VInt TeraIndex::tree_make(ZodBigTree<long>* tree, int remove_tree) {
  clean();
  VInt sum = 0;
  VInt keys = 0;
  tree->action([&](const char* key, long* value) {
    *value = (long)sum;
    sum += (VInt)strlen(key) + 1;
    ++keys;
    return 0L;
  });
  if (keys > 0)
    set_offsets(static_cast<Large*>(zod_alloc((size_t)keys * sizeof(Large), 0)), (Large)keys);
  set_heap(new_heap(sum), sum, 0);
  intAligned = sum > align_limit();
  colFacet = TeraCollation::factory("ascii");
  heapMode = 1;
  auto enter = [&](const char* key, long*) {
    update(numEntry, key);
    return 0L;
  };
  if (remove_tree)
    tree->remove(enter);
  else
    tree->action(enter);
  return numEntry;
}

// ---------------------------------------------------------------- compress, reorder

int TeraIndex::compress(int block_log) {
  if (compHandle != nullptr)
    return 0;
  if (fileMapped)
    return -1;
  int bs = block_of(&block_log);
  std::vector<const char*> strings(numEntry);
  for (Large i = 0; i < numEntry; ++i) {
    const char* s = get_line(i, nullptr);
    strings[i] = s != nullptr ? s : "";
  }
  StringStats stats(StringComp::NUM_SLOTS);
  for (Large i = 0; i < numEntry; ++i)
    stats.insert(strings[i]);
  StringComp* comp = stats.make(nullptr);
  if (comp == nullptr)
    return ZOD_ERROR("compHandle = stats.make()", -1, -1);
  if ((comp->compSize + 7) / 8 + (VInt)(numEntry >> block_log) > kMaxCompressedHeap) {
    delete comp;
    return -1;
  }
  int old_bs = blockSize;
  compHandle = comp;
  blockSize = bs;
  if (code_blocks(numEntry, strings.data(), nullptr) < 0) {
    delete comp;
    compHandle = nullptr;
    blockSize = old_bs;
    return -1;
  }
  return 0;
}

int TeraIndex::reorder(const Large* map) {
  if (blockSize != 1 || fileMapped)
    return -1;
  std::vector<Large> moved(numEntry);
  std::vector<bool> seen(numEntry, false);
  for (Large i = 0; i < numEntry; ++i) {
    if (map[i] >= numEntry || seen[map[i]])
      return -1;
    seen[map[i]] = true;
    moved[map[i]] = entryStart[i];
  }
  if (numEntry > 0)
    memcpy(entryStart, moved.data(), (size_t)numEntry * sizeof(Large));
  if (colFacet != nullptr)
    colFacet->destroy();
  colFacet = nullptr;
  return 0;
}

// ---------------------------------------------------------------- update, optimize

int TeraIndex::grow_offsets(Large need) {
  if (need <= maxEntry)
    return 0;
  VInt cap = 2 * (VInt)maxEntry > (VInt)need ? 2 * (VInt)maxEntry : (VInt)need;
  if (cap > 0xFFFFFFFFLL)
    cap = 0xFFFFFFFFLL;
  Large* grown = static_cast<Large*>(zod_alloc((size_t)cap * sizeof(Large), 0));
  if (numEntry > 0)
    memcpy(grown, entryStart, (size_t)numEntry * sizeof(Large));
  set_offsets(grown, (Large)cap);
  return 0;
}

int TeraIndex::grow_heap(VInt need) {
  VInt size = bufferAllocatedSize;
  if (size - bufferUsedSize >= need && entryBuffer != nullptr)
    return 0;
  while (size - bufferUsedSize < need)
    size += size < 40000 ? 10000 : size / 4;
  char* grown = new_heap(size);
  if (bufferUsedSize > 0)
    memcpy(grown, entryBuffer, bufferUsedSize);
  set_heap(grown, size, bufferUsedSize);
  return 0;
}

// Brings every stored string to a 4-byte boundary. The string at offset 0
// stays first, since entries never set read it.
void TeraIndex::align_heap() {
  std::unordered_map<Large, Large> moved;
  VInt total = 0;
  auto place = [&](Large pos) {
    if (moved.count(pos))
      return;
    moved[pos] = (Large)(total / 4);
    total += round4((VInt)strlen(entryBuffer + pos) + 1);
  };
  if (bufferUsedSize > 0)
    place(0);
  for (Large i = 0; i < numEntry; ++i)
    place(entryStart[i]);
  VInt size = total + (bufferAllocatedSize > total ? bufferAllocatedSize - total : 0);
  char* heap = new_heap(size);
  memset(heap, 0, total);
  for (const auto& [from, to] : moved)
    strcpy(heap + (VInt)to * 4, entryBuffer + from);
  for (Large i = 0; i < numEntry; ++i)
    entryStart[i] = moved[entryStart[i]];
  set_heap(heap, size, total);
  intAligned = true;
}

int TeraIndex::update(Large i, const char* string, VInt len) {
  if (blockSize != 1 || compHandle != nullptr || fileMapped)
    return -1;
  if (string == nullptr)
    string = "";
  if (len <= 0)
    len = (VInt)strlen(string);
  // The string may lie in this heap, which may move.
  std::vector<char> own;
  if (entryBuffer != nullptr && string >= entryBuffer && string < entryBuffer + bufferAllocatedSize) {
    own.assign(string, string + len);
    string = own.data();
  }
  if (i >= numEntry) {
    if (i == 0xFFFFFFFFu)
      return -1;
    grow_offsets(i + 1);
    const Large first_skipped = numEntry;
    numEntry = i + 1;
    // Entries skipped over read as empty until they are set. A field's
    // table leaves entry 0 (the empty value) unset; a copy of its first
    // string there would be found before the string's own entry.
    if (first_skipped < i) {
      Large empty = 0;
      if (append_string("", 0, &empty) < 0)
        return -1;
      for (Large k = first_skipped; k < i; ++k)
        entryStart[k] = empty;
    }
  }
  Large offset = 0;
  if (append_string(string, len, &offset) < 0)
    return -1;
  entryStart[i] = offset;
  return 0;
}

int TeraIndex::append_string(const char* string, VInt len, Large* offset) {
  if (!intAligned && bufferUsedSize + len + 1 > align_limit())
    align_heap();
  VInt need = intAligned ? round4(len + 1) : len + 1;
  if (intAligned && (bufferUsedSize + need) / 4 > 0xFFFFFFFFLL)
    return -1;
  grow_heap(need);
  memcpy(entryBuffer + bufferUsedSize, string, len);
  memset(entryBuffer + bufferUsedSize + len, 0, need - len);
  *offset = (Large)(intAligned ? bufferUsedSize / 4 : bufferUsedSize);
  bufferUsedSize += need;
  return 0;
}

VInt TeraIndex::optimize(ZodReporter* rep) {
  if (blockSize != 1 || compHandle != nullptr || fileMapped || entryBuffer == nullptr)
    return 0;
  ZodBigTree<long> tree;
  bool has_empty = false;
  for (Large i = 0; i < numEntry; ++i) {
    const char* s = block_start(i);
    has_empty |= s[0] == 0;
    tree.insert(s);
  }
  VInt total = 0;
  tree.action([&](const char* key, long*) {
    if (key[0] != 0 || has_empty)
      total += (VInt)strlen(key) + 1;
    return 0L;
  });
  bool aligned = total > align_limit();
  VInt size = 0;
  tree.action([&](const char* key, long* value) {
    if (key[0] == 0 && !has_empty)
      return 0L;
    *value = (long)size;
    size += aligned ? round4((VInt)strlen(key) + 1) : (VInt)strlen(key) + 1;
    return 0L;
  });
  char* heap = new_heap(size);
  memset(heap, 0, size);
  tree.action([&](const char* key, long* value) {
    if (key[0] != 0 || has_empty)
      strcpy(heap + *value, key);
    return 0L;
  });
  for (Large i = 0; i < numEntry; ++i) {
    long pos = *tree.search(block_start(i));
    entryStart[i] = (Large)(aligned ? pos / 4 : pos);
  }
  VInt saved = bufferUsedSize - size;
  set_heap(heap, size, size);
  intAligned = aligned;
  heapMode = 1;
  ZodReporter::printf(rep, "Saved %ld bytes in TeraIndex\n", (long)saved);
  return saved;
}
