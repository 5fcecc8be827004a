// DamoDiff: key-based diffs of record files (see damo_diff.h).
#include "kernel/damo/damo_diff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Output stream buffer: records are short, writes many.
constexpr size_t kWriteBuffer = 1 << 20;
// Lines between two progress positions.
constexpr int kProgressStep = 10000;

// Tells whether two names reach one file: the same name with its directory
// resolved, or the same device and inode.
FileId file_identity(const char* path) {
  FileId id;
  struct stat st;
  if (stat(path, &st) == 0)
    id.node = std::to_string((unsigned long long)st.st_dev) + ":" +
              std::to_string((unsigned long long)st.st_ino);
  const char* name = ZodFile::get_filename(path);
  std::string dir(path, name - path);
  if (dir.empty()) dir = ".";
  char* real = realpath(dir.c_str(), nullptr);
  id.path = real ? std::string(real) + "/" + name : std::string(path);
  free(real);
  return id;
}

bool contains(const std::vector<FileId>& ids, const FileId& id) {
  for (const FileId& s : ids)
    if (s.path == id.path || (!id.node.empty() && s.node == id.node)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- DifKey

int DifKey::cmp(const DifKey* left, const DifKey* right) {
  if (!left) return -1;
  if (!right) return 1;
  for (int i = 0; i < left->numKeys; ++i) {
    int c = strcmp(left->keyStrings[i], right->keyStrings[i]);
    if (c) return c;
  }
  return 0;
}

char* DifKey::print(ZodAttach* at) const {
  return strjoin(numKeys, keyStrings, '\t', at);
}

// ---------------------------------------------------------------- set-up

DamoDiff::DamoDiff(const int* id_cols, int num_ids, int num_fields, int purge, int implicit_delete)
    : inStream(),
      outStream(),
      outStreamSize(),
      outFile(),
      outStreamDelete(nullptr),
      outStreamDeleteExplicit(nullptr),
      numParts(0),
      curPart(0),
      lineNum(0),
      numFields(num_fields),
      idFields(0),
      idCols(nullptr),
      numIDs(num_ids),
      implicitDelete(implicit_delete),
      isPurge(purge),
      cmpFunc([](DifKey* a, DifKey* b) { return DifKey::cmp(a, b); }),
      collectTree(&cmpFunc, nullptr),
      diffTree(&cmpFunc, nullptr),
      outTemp(),
      delFile(nullptr),
      delTemp(nullptr),
      explicitFile(nullptr),
      explicitTemp(nullptr),
      writeFailed(false),
      isUpdated(false) {
  if (num_ids < 0 || (num_ids > 0 && !id_cols))
    throw ZodException("Invalid id columns in DamoDiff", "%d id columns", num_ids);
  idCols = static_cast<int*>(memAt.alloc(sizeof(int) * (size_t)(num_ids > 0 ? num_ids : 1)));
  for (int i = 0; i < num_ids; ++i) {
    if (id_cols[i] < 0 || (num_fields > 0 && id_cols[i] >= num_fields))
      throw ZodException("Invalid id columns in DamoDiff", "column %d of %d fields", id_cols[i],
                         num_fields);
    idCols[i] = id_cols[i];
    idFields |= (Large)1 << (id_cols[i] % 64);
  }
}

DamoDiff::~DamoDiff() {
  discard_outputs();
  for (int i = 0; i < numParts; ++i) delete inStream[i];
  collectTree.action([](DifKey*, StrList** list) {
    delete *list;
    return 0L;
  });
}

void DamoDiff::note_input(const char* input) {
  FileId id = file_identity(input);
  if (contains(outputIds, id))
    throw ZodException("Input file is an output of the diff", "File name: '%s'", input);
  inputIds.push_back(id);
}

FILE* DamoDiff::open_output(const char* output, const char* cond, char** name, char** temp) {
  if (!output) throw ZodException(cond, "File name: '%s'", "(null)");
  FileId id = file_identity(output);
  if (contains(inputIds, id) || contains(outputIds, id))
    throw ZodException("Output file is already a file of the diff", "File name: '%s'", output);
  FILE* f = ZodFile::open_beside(output, temp, &memAt);
  if (!f) throw ZodException(cond, "File name: '%s'", output);
  setvbuf(f, nullptr, _IOFBF, kWriteBuffer);
  outputIds.push_back(id);
  *name = memAt.attach(output, -1);
  return f;
}

int DamoDiff::add_file(const char* input, const char* output) {
  if (numParts >= MAX_PARTS)
    throw ZodException("Maximum number of file parts exceeded in FileIO::insert", "Maximum=%d",
                       MAX_PARTS);
  if (!input) throw ZodException("File not found", "File name: '%s'", "(null)");
  // The input first: an output must never be opened over a file still to read.
  ZodFileInput* in = new ZodFileInput(input, READ_BUFFER, true);
  size_t known = inputIds.size();
  try {
    note_input(input);
    outStream[numParts] = open_output(output, "Couldn't open output file in FileIO constructor",
                                      &outFile[numParts], &outTemp[numParts]);
  } catch (...) {
    delete in;
    inputIds.resize(known);
    throw;
  }
  inStream[numParts] = in;
  outStreamSize[numParts] = 0;
  ++numParts;
  return 0;
}

int DamoDiff::set_del_file(const char* output) {
  if (outStreamDelete) return 1;
  outStreamDelete = open_output(output, "Couldn't open delete output file in FileIO constructor",
                                &delFile, &delTemp);
  return 0;
}

int DamoDiff::set_explicit_del_file(const char* output) {
  if (outStreamDeleteExplicit) return 1;
  outStreamDeleteExplicit =
      open_output(output, "Couldn't open explicit delete output file in FileIO constructor",
                  &explicitFile, &explicitTemp);
  return 0;
}

// ---------------------------------------------------------------- collecting

bool DamoDiff::is_delete(char** words, int num_words) const {
  if (num_words == numFields + 1 && num_words > 0 && strcmp(words[0], DEL_MARK) == 0) return true;
  if (num_words != numFields) return false;
  if (numFields <= 0) return true;
  for (int c = 0; c < num_words; ++c)
    if (!(idFields & ((Large)1 << (c % 64))) && words[c][0]) return false;
  return true;
}

DifKey* DamoDiff::create_key(DiffStructure* line, ZodAttach* at) const {
  char** words = line->entryWords;
  int n = line->numWords;
  if (n > 0 && strcmp(words[0], DEL_MARK) == 0) {
    ++words;
    --n;
  }
  // One block for the key, its text array and the texts: a comparison
  // then touches one place in memory.
  int slots = numIDs > 0 ? numIDs : 1;
  size_t bytes = sizeof(DifKey) + sizeof(char*) * (size_t)slots;
  for (int i = 0; i < numIDs; ++i) bytes += (idCols[i] < n ? strlen(words[idCols[i]]) : 0) + 1;
  char* block = static_cast<char*>(at->alloc(bytes));
  DifKey* key = reinterpret_cast<DifKey*>(block);
  key->numKeys = numIDs;
  key->keyStrings = reinterpret_cast<char**>(block + sizeof(DifKey));
  char* text = block + sizeof(DifKey) + sizeof(char*) * (size_t)slots;
  for (int i = 0; i < numIDs; ++i) {
    const char* w = idCols[i] < n ? words[idCols[i]] : "";
    size_t len = strlen(w) + 1;
    memcpy(text, w, len);
    key->keyStrings[i] = text;
    text += len;
  }
  return key;
}

void DamoDiff::process_single_diff(DiffStructure* diff) {
  StrList** slot = collectTree.insert(diff->difKey);
  if (!*slot) *slot = new StrList();
  StrList* list = *slot;
  auto append = [list](const char* text) {
    list->stringArr.size(list->arrLen + 1);
    list->stringArr[list->arrLen++] = text;
  };
  if (diff->isDeletion) {
    list->arrLen = 0;
    append("");
    return;
  }
  if (list->arrLen > 0) {
    if (implicitDelete)
      list->arrLen = 0;
    else
      append("\n");
  }
  append(diff->procLine ? diff->procLine : "");
}

void DamoDiff::process_diff(DiffStructure* diff, ZodReporter*) {
  diff->difKey = create_key(diff, &stringAt);
  process_single_diff(diff);
}

char* DamoDiff::get_line(DiffStructure* diff) {
  StrList** slot = collectTree.search(diff->difKey);
  return slot && *slot ? join_texts(*slot) : nullptr;
}

char* DamoDiff::join_texts(const StrList* list) {
  size_t len = 0;
  for (int i = 0; i < list->arrLen; ++i) len += strlen(list->stringArr[i]);
  char* text = static_cast<char*>(stringAt.alloc(len + 1));
  char* p = text;
  for (int i = 0; i < list->arrLen; ++i) {
    size_t l = strlen(list->stringArr[i]);
    memcpy(p, list->stringArr[i], l);
    p += l;
  }
  *p = 0;
  return text;
}

int DamoDiff::add_diff(const char* diff, ZodReporter* rep) {
  if (!diff) throw ZodException("Diff name is null in add_diff\n");
  ZodFileInput in(diff, READ_BUFFER, true);
  note_input(diff);
  ZodReporter::pscale(rep, in.get_sizek(), "Reading difference file");
  int max_words = numFields + 2 > 2 ? numFields + 2 : 2;
  std::vector<char*> words((size_t)max_words);
  char* line = nullptr;
  VInt num = 0;
  long count = 0;
  VInt len;
  while ((len = in.read_line(&line, &num)) >= 0) {
    ++count;
    char* split = stringAt.attach(line, len);
    char* whole = stringAt.attach(line, len);
    int n = strnsplit(split, '\t', words.data(), max_words, (int)len);
    bool del = is_delete(words.data(), n);
    if (n != numFields && !del) {
      ZodReporter::ev_wprintf(rep, "Ignored record %ld in dif file %s: %d fields instead of %d expected\n",
                              (long)num, diff, n, numFields);
    } else {
      DiffStructure ds{words.data(), n, del, whole, nullptr};
      process_diff(&ds, rep);
    }
    if (count % kProgressStep == 0) ZodReporter::ppset(rep, (Huge)(in.get_pos() / 1024), "");
  }
  ZodReporter::printf(rep, "Added %ld difference lines from file '%s'\n", count, diff);
  return 0;
}

// ---------------------------------------------------------------- parts

VInt DamoDiff::read_line(char** line, int* line_num) {
  if (line_num) *line_num = lineNum++;
  if (curPart < 0 || curPart >= numParts) return -1;
  return inStream[curPart]->read_line(line, nullptr);
}

int DamoDiff::next() {
  if (++curPart >= numParts) curPart = 0;
  return curPart;
}

int DamoDiff::get_sizek() {
  int sum = 0;
  for (int i = 0; i < numParts; ++i) sum += inStream[i]->get_sizek();
  return sum;
}

int DamoDiff::print_line(const char* line) {
  FILE* f = outStream[curPart];
  if (!f || fputs(line, f) == EOF || putc('\n', f) == EOF) {
    writeFailed = true;
    return -1;
  }
  ++outStreamSize[curPart];
  return 0;
}

namespace {

int vwrite(FILE* f, const char* format, va_list ap, bool* failed) {
  if (!f) return 0;
  int n = vfprintf(f, format, ap);
  if (n < 0) *failed = true;
  return n;
}

}  // namespace

int DamoDiff::fprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vwrite(outStream[curPart], format, ap, &writeFailed);
  va_end(ap);
  if (n >= 0 && outStream[curPart]) ++outStreamSize[curPart];
  return n;
}

int DamoDiff::d_fprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vwrite(outStreamDelete, format, ap, &writeFailed);
  va_end(ap);
  return n;
}

int DamoDiff::ed_fprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vwrite(outStreamDeleteExplicit, format, ap, &writeFailed);
  va_end(ap);
  return n;
}

// ---------------------------------------------------------------- update

uint64_t DamoDiff::key_hash(char* const* texts, int n) {
  // FNV-1a over the texts, each ended by its NUL.
  uint64_t h = 14695981039346656037ULL;
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(texts[i]);
    do {
      h ^= *p;
      h *= 1099511628211ULL;
    } while (*p++);
  }
  return h;
}

void DamoDiff::build_filter() {
  size_t words = 64;
  size_t keys = (size_t)diffTree.size();
  while (words * 4 < keys) words *= 2;  // at least 16 bits a key
  keyFilter.assign(words, 0);
  BTree<DifKey*, char*>::Iter it(&diffTree, 0);
  for (; it.more(); it.next()) {
    if (!it.key()) continue;
    uint64_t h = key_hash(it.key()->keyStrings, it.key()->numKeys);
    keyFilter[(h >> 12) & (words - 1)] |= filter_bits(h);
  }
}

bool DamoDiff::may_hold(char* const* texts) const {
  uint64_t h = key_hash(texts, numIDs);
  uint64_t bits = filter_bits(h);
  return (keyFilter[(h >> 12) & (keyFilter.size() - 1)] & bits) == bits;
}

void DamoDiff::move_collected() {
  collectTree.action([this](DifKey* key, StrList** list) {
    if (!key) return 0L;
    diffTree[key] = join_texts(*list);
    delete *list;
    *list = nullptr;
    return 0L;
  });
  collectTree.remove();
}

bool DamoDiff::needs_del_file() const {
  if (isPurge) return false;
  BTree<DifKey*, char*>::Iter it(const_cast<BTree<DifKey*, char*>*>(&diffTree), 0);
  for (; it.more(); it.next()) {
    if (!it.key()) continue;
    const char* text = it.value();
    if (implicitDelete || !*text || *text == '\n') return true;
  }
  return false;
}

void DamoDiff::copy_part(ZodReporter* rep, Huge* done_bytes) {
  ZodFileInput* in = inStream[curPart];
  FILE* out = outStream[curPart];
  int max_words = numFields + 1 > 1 ? numFields + 1 : 1;
  wordBuf.resize((size_t)max_words);
  char** words = wordBuf.data();
  keyBuf.resize((size_t)(numIDs > 0 ? numIDs : 1));
  char** key_texts = keyBuf.data();
  DifKey probe{key_texts, numIDs};  // on the line's own texts
  char* line = nullptr;
  int num = 0;
  long lines = 0;
  VInt len;
  while ((len = read_line(&line, &num)) > 0) {
    ++lines;
    if (lineBuf.size() < (size_t)len + 1) lineBuf.resize((size_t)len + 1);
    memcpy(lineBuf.data(), line, (size_t)len + 1);
    int n = strnsplit(lineBuf.data(), '\t', words, max_words, (int)len);
    *done_bytes += (Huge)len + 1;
    if (lines % kProgressStep == 0) ZodReporter::ppset(rep, *done_bytes / 1024, "");
    if (n != numFields) {
      ZodReporter::ev_wprintf(rep,
                              "Wrong number of fields found in record %ld when applying diffs "
                              "(found %d, expected %d)\n",
                              (long)num, n, numFields);
      continue;
    }
    for (int i = 0; i < numIDs; ++i) key_texts[i] = words[idCols[i]];
    char** text = may_hold(key_texts) ? diffTree.search(&probe) : nullptr;
    bool keep = !text || (!implicitDelete && **text && **text != '\n');
    if (!keep) continue;
    if (fwrite(line, 1, (size_t)len, out) != (size_t)len || putc('\n', out) == EOF) {
      writeFailed = true;
      ZodReporter::printf(rep, "Cannot write record to file in applying diffs\n");
      throw ZodException("Cannot write record to file in applying diffs");
    }
    ++outStreamSize[curPart];
  }
  ZodReporter::printf(rep, "Updated %ld lines from input '%s' to output '%s'\n", lines,
                      in->get_filename(), outFile[curPart]);
}

void DamoDiff::write_piece_record(const char* rec, size_t len) {
  next();
  FILE* out = outStream[curPart];
  if (fwrite(rec, 1, len, out) != len || putc('\n', out) == EOF) {
    writeFailed = true;
    return;
  }
  ++outStreamSize[curPart];
}

namespace {

// Walks the combined texts in key order; `piece(key, text, len)` gets every
// piece between line feeds.
template <class F>
void for_each_piece(BTree<DifKey*, char*>* tree, F piece) {
  BTree<DifKey*, char*>::Iter it(tree, 0);
  for (; it.more(); it.next()) {
    DifKey* key = it.key();
    if (!key) continue;
    const char* p = it.value();
    for (;;) {
      const char* end = strchr(p, '\n');
      size_t len = end ? (size_t)(end - p) : strlen(p);
      piece(key, p, len);
      if (!end) break;
      p = end + 1;
    }
  }
}

}  // namespace

int DamoDiff::add_inserts() {
  int written = 0;
  for_each_piece(&diffTree, [this, &written](DifKey*, const char* p, size_t len) {
    if (len == 0) return;
    write_piece_record(p, len);
    ++written;
  });
  return written;
}

int DamoDiff::add_remaining() {
  int pieces = 0;
  ZodAttach key_at;
  for_each_piece(&diffTree, [this, &pieces, &key_at](DifKey* key, const char* p, size_t len) {
    ++pieces;
    char* k = key->print(&key_at);
    if (len == 0) {
      ed_fprintf("%s\n", k);
      d_fprintf("%s\n", k);
    } else {
      if (implicitDelete) d_fprintf("%s\n", k);
      write_piece_record(p, len);
    }
    key_at.release();
  });
  return pieces;
}

void DamoDiff::commit_outputs() {
  // Every stream whole first: a target is replaced only when all are.
  FILE** streams[MAX_PARTS + 2];
  char** temps[MAX_PARTS + 2];
  char* names[MAX_PARTS + 2];
  int n = 0;
  auto add = [&](FILE** f, char** temp, char* name) {
    if (!*f) return;
    streams[n] = f;
    temps[n] = temp;
    names[n++] = name;
  };
  for (int i = 0; i < numParts; ++i) add(&outStream[i], &outTemp[i], outFile[i]);
  add(&outStreamDelete, &delTemp, delFile);
  add(&outStreamDeleteExplicit, &explicitTemp, explicitFile);
  for (int i = 0; i < n; ++i) {
    FILE* f = *streams[i];
    *streams[i] = nullptr;
    if (ferror(f) || fclose(f) != 0) writeFailed = true;
  }
  if (writeFailed) {
    discard_outputs();
    throw ZodException("Cannot write record to file in applying diffs");
  }
  for (int i = 0; i < n; ++i) {
    if (rename(*temps[i], names[i]) != 0) {
      int err = errno;
      discard_outputs();
      throw ZodException("Error moving the written file into place", "'%s': %s", names[i], strerror(err));
    }
    *temps[i] = nullptr;
  }
}

void DamoDiff::discard_outputs() {
  auto drop = [](FILE** f, char** temp) {
    if (*f) fclose(*f);
    *f = nullptr;
    if (*temp) unlink(*temp);
    *temp = nullptr;
  };
  for (int i = 0; i < numParts; ++i) drop(&outStream[i], &outTemp[i]);
  drop(&outStreamDelete, &delTemp);
  drop(&outStreamDeleteExplicit, &explicitTemp);
}

int DamoDiff::update(ZodReporter* rep) {
  if (numParts == 0) {
    ZodReporter::printf(rep, "No input/output files configured in DamoDiff::update\n");
    throw ZodException("No input/output files configured in DamoDiff::update");
  }
  if (isUpdated) throw ZodException("DamoDiff::update runs once per job");
  isUpdated = true;
  move_collected();
  if (!outStreamDelete && needs_del_file()) {
    discard_outputs();
    ZodReporter::printf(rep, "Deletions to list but no deletion file set in DamoDiff::update\n");
    throw ZodException("Deletions to list but no deletion file set in DamoDiff::update");
  }
  try {
    build_filter();
    ZodReporter::pscale(rep, get_sizek(), "Applying differences");
    Huge done = 0;
    for (curPart = 0; curPart < numParts; ++curPart) copy_part(rep, &done);
    curPart = 0;
    int n = isPurge ? add_inserts() : add_remaining();
    ZodReporter::printf(rep, "Processed %d remaining difference lines\n", n);
    commit_outputs();
  } catch (...) {
    discard_outputs();
    throw;
  }
  return 0;
}
