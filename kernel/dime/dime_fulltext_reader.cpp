// Readers of the full-text build: identifier check, document texts, tree
// walks, phonetic alias wrapper, skip words and the stream cache.
#include "kernel/dime/dime_fulltext_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

ZodReporter* or_default(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

// Words looked up ahead of the one yielded, and words cut at a time.
constexpr size_t kLookAhead = 16;
constexpr size_t kSplitWords = 512;

// Reads `len` bytes of a descriptor and closes it; the bytes read, or -1.
VInt read_all(int fd, char* buf, VInt len, bool low_io) {
  if (low_io) {
    VInt done = 0;
    while (done < len) {
      ssize_t n = ::read(fd, buf + done, (size_t)(len - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    ::close(fd);
    return done;
  }
  FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return -1;
  }
  // The text goes straight into `buf`: a stream buffer would only copy it.
  setvbuf(f, nullptr, _IONBF, 0);
  VInt done = (VInt)fread(buf, 1, (size_t)len, f);
  fclose(f);
  return done;
}

// Back to the start of a UTF-8 character at or before `len`.
size_t char_start(const char* text, size_t len) {
  while (len > 0 && TeraUtf::is_continue(text[len])) --len;
  return len;
}

void read_word_lines(const char* file_name, const std::function<void(const char*)>& fn) {
  FILE* f = ZodFile::open(file_name, "rb");
  if (f == nullptr) throw ZodException("Could not open word file", "%s", file_name);
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) >= 0) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (n > 0) fn(line);
  }
  free(line);
  fclose(f);
}

}  // namespace

// ------------------------------------------------------------ names

int dime_fulltext_split_offset(const char* id, size_t* name_len, Huge* offset) {
  const char* hash = strrchr(id, '#');
  if (hash == nullptr) {
    *name_len = strlen(id);
    return 0;
  }
  *name_len = (size_t)(hash - id);
  const char* p = hash + 1;
  if (*p == 0) return 0;
  Huge value = 0;
  bool overflow = false;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    int d = *p - '0';
    if (value > (INT64_MAX - d) / 10)
      overflow = true;
    else
      value = value * 10 + d;
  }
  if (overflow) return -1;
  *offset = value;
  return 1;
}

int dime_fulltext_open_below(const char* dir, const char* name) {
  int dfd = open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  int fd = dime_fulltext_open_below_at(dfd, name, nullptr);
  int err = errno;
  close(dfd);
  errno = err;
  return fd;
}

int dime_fulltext_open_below_at(int dir_fd, const char* name, struct stat* st) {
  if (name == nullptr || *name == 0 || *name == '/') {
    errno = EACCES;
    return -1;
  }
  std::vector<std::string> parts;
  for (const char* p = name; *p;) {
    const char* e = strchr(p, '/');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    std::string part(p, len);
    if (part == "..") {
      errno = EACCES;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    p += len;
    if (*p == '/') ++p;
  }
  if (parts.empty()) {
    errno = EACCES;
    return -1;
  }
  int dfd = dir_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(dfd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    if (dfd != dir_fd) close(dfd);
    if (next < 0) {
      errno = err == ENOTDIR ? ELOOP : err;
      return -1;
    }
    dfd = next;
  }
  // Non-blocking so that a pipe cannot stall the build; reads stay blocking.
  int fd = openat(dfd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int err = errno;
  if (dfd != dir_fd) close(dfd);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  struct stat own;
  if (st == nullptr) st = &own;
  if (fstat(fd, st) != 0) {
    err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // Only what is not a regular file can block; a regular file spares the
  // two calls.
  if (!S_ISREG(st->st_mode)) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

int dime_fulltext_sep_map(const TeraMap* map, const char* add_sep, Token* out) {
  static const char kQuerySeps[] = "\"+-.!;:,()<>{}[]\\|#@%&";
  memset(out, 0, 256);
  out[(Token)' '] = 1;
  for (const char* c = kQuerySeps; *c; ++c) {
    Token t = (Token)*c;
    if (map != nullptr && map->tokenMap[t] != map->tokenMap[(Token)' ']) continue;
    if (add_sep != nullptr && strchr(add_sep, *c) != nullptr) continue;
    out[t] = 1;
  }
  return 0;
}

// ------------------------------------------------------------ word tables

void dime_fulltext_tokens(const TeraMap* map, const char* word, std::string* out) {
  out->clear();
  if (word == nullptr) return;
  if (map == nullptr) {
    out->assign(word);
    return;
  }
  // Words are short: a stack buffer spares the measuring pass and the
  // allocation of the owner's conversion; a full buffer may have cut.
  Token buf[1024];
  int n = map->convert(word, buf, (int)sizeof buf, true);
  if (n < (int)sizeof buf - 1) {
    out->assign(reinterpret_cast<const char*>(buf), (size_t)n);
    return;
  }
  ZodAttach at;
  const Token* tokens = map->convert(word, true, &at);
  if (tokens != nullptr) out->assign(reinterpret_cast<const char*>(tokens));
}

namespace {

uint64_t slot_tag(size_t hash) { return (uint64_t)(hash >> 32) << 32; }

}  // namespace

size_t FulltextWordTable::probe(const std::string& tokens, size_t hash) const {
  const size_t mask = slots.size() - 1;
  const uint64_t tag = slot_tag(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t s = slots[i];
    if (s == 0) return i;
    if ((s & 0xFFFFFFFF00000000ULL) != tag) continue;
    const Entry& e = entries[(s & 0xFFFFFFFFu) - 1];
    if (e.hash == hash && e.tokens == tokens) return i;
  }
}

void FulltextWordTable::grow() {
  std::vector<uint64_t> old(slots.empty() ? 1024 : slots.size() * 2, 0);
  old.swap(slots);
  const size_t mask = slots.size() - 1;
  for (Large k = 0; k < entries.size(); ++k) {
    size_t i = entries[k].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_tag(entries[k].hash) | (k + 1);
  }
}

FulltextWordTable::Entry& FulltextWordTable::insert(const std::string& tokens, const char* word) {
  if ((entries.size() + 1) * 2 > slots.size()) grow();
  const size_t hash = std::hash<std::string>()(tokens);
  const size_t i = probe(tokens, hash);
  if (slots[i] == 0) {
    entries.emplace_back();
    Entry& e = entries.back();
    e.tokens = tokens;
    e.word = word;
    e.hash = hash;
    slots[i] = slot_tag(hash) | entries.size();
  }
  return entries[(slots[i] & 0xFFFFFFFFu) - 1];
}

const FulltextWordTable::Entry* FulltextWordTable::find(const std::string& tokens) const {
  if (slots.empty()) return nullptr;
  const size_t i = probe(tokens, std::hash<std::string>()(tokens));
  return slots[i] ? &entries[(slots[i] & 0xFFFFFFFFu) - 1] : nullptr;
}

// ------------------------------------------------------------ FulltextTextCache

size_t FulltextTextCache::long_hash(const char* text, size_t len) {
  return std::hash<std::string_view>()(std::string_view(text, len));
}

void FulltextTextCache::grow() {
  std::vector<Slot> old(slots.empty() ? 4096 : slots.size() * 2);
  old.swap(slots);
  const size_t mask = slots.size() - 1;
  for (const Slot& s : old) {
    if (s.len == 0) continue;
    // The hash is not kept: the slot's tag and the stored text give it back.
    std::string text(reinterpret_cast<const char*>(s.head), std::min<size_t>(s.len, kInline));
    if (s.len > kInline) text.append(bytes.data() + s.off, s.len - kInline);
    const Key key(text.data(), text.size());
    size_t i = key.hash & mask;
    while (slots[i].len != 0) i = (i + 1) & mask;
    slots[i] = s;
  }
}

void FulltextTextCache::add(const Key& key, int64_t id) {
  if (key.len == 0 || key.len > MAX_KEY || id > INT32_MAX || bytes.size() + key.len > UINT32_MAX) return;
  if ((used + 1) * 2 > slots.size()) grow();
  const size_t mask = slots.size() - 1;
  size_t i = key.hash & mask;
  while (slots[i].len != 0) i = (i + 1) & mask;
  Slot& s = slots[i];
  s.tag = (uint32_t)(key.hash >> 32);
  s.len = (uint32_t)key.len;
  s.off = (uint32_t)bytes.size();
  s.id = (int32_t)id;
  s.head[0] = key.head[0];
  s.head[1] = key.head[1];
  if (key.len > kInline) bytes.insert(bytes.end(), key.text + kInline, key.text + key.len);
  ++used;
}

// ------------------------------------------------------------ FulltextHitLists

FulltextHitLists::FulltextHitLists(ZodBulk* bulk, Large num_buckets, size_t buffer_hits)
    : byBucket(num_buckets), pool(bulk), bufferHits(buffer_hits ? buffer_hits : 1), localList(num_buckets) {
  pending.reserve(bufferHits);
}

int FulltextHitLists::flush() {
  if (pending.empty()) return 0;
  // Stable counting sort by list: each list's hits stay in arrival order.
  const size_t n = lists.size();
  starts.assign(n + 1, 0);
  for (uint64_t p : pending) ++starts[(size_t)(p >> 32) + 1];
  for (size_t i = 1; i <= n; ++i) starts[i] += starts[i - 1];
  sorted.resize(pending.size());
  for (uint64_t p : pending) sorted[starts[(size_t)(p >> 32)]++] = (Large)p;
  // starts[i] is now the end of list i's run.
  Large from = 0;
  for (size_t i = 0; i < n; ++i) {
    const Large to = starts[i];
    if (from == to) continue;
    // Equal neighbours dropped in place, then the list grows at most once.
    ZodBulk::List*& list = lists[i].hits;
    const Large old = list != nullptr ? list->num : 0;
    bool have_last = old > 0;
    Large last = have_last ? list->array[old - 1] : 0;
    Large keep = from;
    for (Large k = from; k < to; ++k) {
      const Large hit = sorted[k];
      if (have_last && hit == last) continue;
      sorted[keep++] = hit;
      last = hit;
      have_last = true;
    }
    const Large* add = sorted.data() + from;
    const Large num = keep - from;
    from = to;
    if (num == 0) continue;
    const VInt total = (VInt)old + num;
    if (old > 0 && total <= pool->maxSize && pool->sizeMap[total] == pool->sizeMap[old]) {
      // Room in the list's own block.
      for (Large k = 0; k < num; ++k)
        if (pool->inc(list, add[k]) == nullptr) return -1;
      continue;
    }
    ZodBulk::List* grown = total <= ZodBulk::kLongestList ? pool->get((int)total) : nullptr;
    if (grown == nullptr) return -1;
    if (old > 0) memcpy(grown->array, list->array, sizeof(Large) * old);
    memcpy(grown->array + old, add, sizeof(Large) * num);
    pool->put(list);
    list = grown;
  }
  pending.clear();
  return 0;
}

void FulltextHitLists::sort(const FulltextWordTable& tokens) {
  for (std::vector<Large>& bucket : byBucket)
    std::sort(bucket.begin(), bucket.end(), [this, &tokens](Large a, Large b) {
      return tokens.entries[lists[a].word].tokens < tokens.entries[lists[b].word].tokens;
    });
}

// ------------------------------------------------------------ ReadFileCache

ReadFileCache::ReadFileCache(const char* base_dir) : fileStreams(new ZodBigTree<long>()), baseDir(base_dir) {}

ReadFileCache::~ReadFileCache() {
  reset();
  delete fileStreams;
}

FILE* ReadFileCache::get_stream(const char* filename) {
  lastHandle = nullptr;
  long* slot = fileStreams->insert(filename);
  if (*slot == 0) {
    handles.emplace_back();
    *slot = (long)handles.size();
  }
  FileHandle* h = &handles[(size_t)*slot - 1];
  if (h->fileStream == nullptr) {
    int fd = dime_fulltext_open_below(baseDir, filename);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr && fd >= 0) close(fd);
    if (f != nullptr) {
      if (h->fileSize == 0) h->fileSize = (Huge)st.st_size;
      setvbuf(f, nullptr, _IOFBF, BUFFER_SIZE);
    }
    h->fileStream = f;
    ++numOpen;
  }
  h->lastUsage = curUsage++;
  if (numOpen > MAX_OPEN) {
    int still = 0;
    for (FileHandle& fh : handles) {
      if (fh.fileStream == nullptr) continue;
      if (fh.lastUsage < curUsage - KEEP_RECENT) {
        fclose(fh.fileStream);
        fh.fileStream = nullptr;
      } else {
        ++still;
      }
    }
    numOpen = still;
  }
  lastHandle = h;
  return h->fileStream;
}

void ReadFileCache::reset() {
  for (FileHandle& fh : handles) {
    if (fh.fileStream) fclose(fh.fileStream);
    fh.fileStream = nullptr;
    fh.lastUsage = 0;
  }
  curUsage = 0;
  numOpen = 0;
  lastHandle = nullptr;
}

// ------------------------------------------------------------ DimeFulltextFilenameReader

DimeFulltextFilenameReader::~DimeFulltextFilenameReader() = default;

int DimeFulltextFilenameReader::get_line(const char** string, Large* info, VInt* line_num) {
  int rc = wrapped->get_line(string, info, line_num);
  if (rc <= 0 || *string == nullptr || **string == 0) return rc;
  if (numNames++ % 100 != 0 || fileLoc == nullptr) return rc;
  size_t len = 0;
  Huge off = 0;
  dime_fulltext_split_offset(*string, &len, &off);
  std::string name(*string, len);
  int fd = dime_fulltext_open_below(fileLoc, name.c_str());
  if (fd >= 0)
    close(fd);
  else
    ZodReporter::ev_wprintf(errRep, "[Fulltext] Expected valid filename but got '%s'\n", *string);
  return rc;
}

int DimeFulltextFilenameReader::rewind() {
  numNames = 0;
  return wrapped->rewind();
}

VInt DimeFulltextFilenameReader::get_estimate() { return wrapped->get_estimate(); }

// ------------------------------------------------------------ DimeFulltextReader

DimeFulltextReader::DimeFulltextReader(const TeraMap* norm_map, const char* file_loc, const char* ignore,
                                       TeraAutoReader* id_reader, FulltextBits* const* ft_bits,
                                       TeraTransform* source_trans, const char* add_sep, int add_len,
                                       Large* length_map, Large length_len, Large limit_length,
                                       ZodReporter* rep)
    : fileLoc(file_loc),
      errRep(or_default(rep)),
      ftBits(ft_bits),
      normMap(norm_map),
      sourceTrans(source_trans),
      idReader(id_reader),
      fileCache(file_loc),
      addLen(add_len),
      lengthMap(length_map),
      lengthLen(length_len),
      limitLength(limit_length) {
  memset(addMap, 0, sizeof(addMap));
  if (add_sep != nullptr && *add_sep) {
    for (const char* c = add_sep; *c; ++c) {
      if (normMap != nullptr && normMap->is_unicode() && (Token)*c >= 128)
        throw ZodException("Can only use 7-bit ascii as additional separators in utf-8 projects\n",
                           "code %d is not allowed: '%s%s'\n", (int)(Token)*c, c == add_sep ? "" : "...", c);
      addMap[(Token)*c] = 1;
    }
    doAddSep = 1;
  }
  dime_fulltext_sep_map(normMap, add_sep, sepMap);
  if (ignore != nullptr) {
    std::string lower(ignore);
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= lower.size()) {
      size_t comma = lower.find(',', start);
      if (comma == std::string::npos) comma = lower.size();
      std::string item = lower.substr(start, comma - start);
      if (!item.empty() && item[0] == '.') item.erase(0, 1);
      if (!item.empty()) items.push_back(item);
      start = comma + 1;
    }
    numIgnore = (int)items.size();
    ignoreExt = (char**)memConfig.alloc(sizeof(char*) * (items.size() + 1));
    for (size_t i = 0; i < items.size(); ++i) ignoreExt[i] = memConfig.attach(items[i].c_str());
  }
  if (lengthMap != nullptr && lengthLen > 0) lengthMap[0] = 1;
}

DimeFulltextReader::~DimeFulltextReader() {
  delete idReader;
  delete[] makeSortMap;
  if (dirFd >= 0) close(dirFd);
}

int64_t DimeFulltextReader::new_word_id(const FulltextTextCache::Key& key) {
  int64_t id = -1;
  dime_fulltext_tokens(normMap, key.text, &wordTokens);
  if (!wordTokens.empty()) {
    const FulltextWordTable::Entry& e = tokenTable.insert(wordTokens, key.text);
    id = (int64_t)(&e - tokenTable.entries.data());
  }
  textCache.add(key, id);
  return id;
}

void DimeFulltextReader::set_skip_words(FulltextSkipTree* tree) {
  if (tree != skipWords) {
    skipIds.clear();
    if (tree != nullptr) {
      ZodBigTree<long>::Iter it(tree);
      for (; it.more(); it.next()) {
        if (it.key() == nullptr) continue;
        const int64_t id = word_id(it.key(), strlen(it.key()));
        if (id < 0) continue;
        if ((size_t)id >= skipIds.size()) skipIds.resize((size_t)id + 1, 0);
        skipIds[(size_t)id] = 1;
      }
    }
  }
  skipWords = tree;
  skipIter.reset(tree ? new ZodBigTree<long>::Iter(tree) : nullptr);
  pendingSkip = tree != nullptr;
}

void DimeFulltextReader::set_sort_map(Large* sort_map) {
  delete[] makeSortMap;
  makeSortMap = sort_map;
}

bool DimeFulltextReader::ignored(const char* id) const {
  const char* dot = strrchr(id, '.');
  if (dot == nullptr) return false;
  std::string ext(dot + 1);
  for (char& c : ext) c = (char)tolower((unsigned char)c);
  for (int i = 0; i < numIgnore; ++i)
    if (ext == ignoreExt[i]) return true;
  return false;
}

void DimeFulltextReader::normalize_text(char* text) {
  // A byte is always stored and the output advances unless it is a
  // carriage return or a blank after a blank, without branching on the
  // text. Carriage returns neither end nor start a run of blanks.
  char* out = text;
  bool blank = false;
  auto step = [&out, &blank](char c) {
    const bool space = (c == ' ') | (c == '\t') | (c == '\n');
    const bool cr = c == '\r';
    *out = space ? ' ' : c;
    out += !(cr | (space & blank));
    blank = space | (blank & cr);
  };
  const char* in = text;
  const char* const end = text + strlen(text);
  constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  constexpr uint64_t kBelowBlank = 0x6060606060606060ULL;  // 0x80 - 0x20 per byte
  while (end - in >= 8) {
    uint64_t v;
    memcpy(&v, in, 8);
    // Per byte, exact (no carries between bytes): below 0x20, and blank.
    const uint64_t low = ~(((v & k7F) + kBelowBlank) | v) & kHigh;
    const uint64_t x = v ^ kBlanks;
    const uint64_t blanks = ~(((x & k7F) + k7F) | x) & kHigh;
    if (low == 0 && (blanks & (blanks << 8)) == 0 && !(blank && in[0] == ' ')) {
      // Eight bytes that stay as they are.
      memcpy(out, &v, 8);
      blank = in[7] == ' ';
      out += 8;
      in += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) step(*in++);
  }
  while (in < end) step(*in++);
  if (out > text && out[-1] == ' ') --out;
  *out = 0;
}

bool DimeFulltextReader::split_words() {
  textWords.clear();
  nextWord = 0;
  char* p = splitPos;
  while (p != nullptr && textWords.size() < kSplitWords) {
    while (*p && sepMap[(Token)*p]) ++p;
    if (*p == 0) break;
    char* word = p;
    while (*p && !sepMap[(Token)*p]) ++p;
    const size_t len = (size_t)(p - word);
    if (*p) *p++ = 0;
    textWords.emplace_back(word, len);
  }
  splitPos = p;
  for (size_t i = 0; i < textWords.size() && i <= kLookAhead; ++i) textCache.prefetch(textWords[i]);
  return !textWords.empty();
}

void DimeFulltextReader::cut_word(char* word) const {
  size_t len = strlen(word);
  if (len <= (size_t)DimeFulltext::MAX_WORD_LEN) return;
  size_t cut = DimeFulltext::MAX_WORD_LEN;
  if (normMap != nullptr && normMap->is_unicode()) cut = char_start(word, cut);
  word[cut] = 0;
}

int DimeFulltextReader::read_offset_text(const char* name, Huge offset) {
  FILE* f = fileCache.get_stream(name);
  if (f == nullptr) {
    ZodReporter::ev_wprintf(errRep, "Error making fulltext method. Cannot open file %s", name);
    return -1;
  }
  if (offset > 0) {
    if (offset > fileCache.get_last_size()) {
      ZodReporter::ev_wprintf(errRep, "Error making fulltext method. Offset %ld larger than file %s", (long)offset,
                              name);
      return -1;
    }
    if (fseeko(f, (off_t)(offset - 1), SEEK_SET) != 0 || fgetc(f) != 0) {
      ZodReporter::ev_wprintf(errRep, "Error making fulltext method. Corruption in file %s", name);
      ZodReporter::ev_wprintf(errRep, "Implausible offset %ld is not preceded by zero byte", (long)offset);
      return -1;
    }
  } else if (fseeko(f, 0, SEEK_SET) != 0) {
    ZodReporter::ev_wprintf(errRep, "Error making fulltext method. Cannot open file %s", name);
    return -1;
  }
  if (numTexts > 0 && numTexts % 10000 == 0) {
    pageSize = std::clamp<VInt>(sumTextSize / numTexts, 16, 4096);
    numTexts = 0;
    sumTextSize = 0;
  }
  std::string text;
  std::vector<char> chunk((size_t)pageSize);
  for (;;) {
    size_t n = fread(chunk.data(), 1, (size_t)pageSize - 1, f);
    const char* zero = (const char*)memchr(chunk.data(), 0, n);
    if (zero != nullptr) {
      text.append(chunk.data(), (size_t)(zero - chunk.data()));
      break;
    }
    text.append(chunk.data(), n);
    if (n < (size_t)pageSize - 1) break;
  }
  curText = memText.attach(text.c_str(), (long)text.size());
  return 1;
}

int DimeFulltextReader::read_whole_file(const char* name) {
  auto shown = [this, name](ZodAttach* at) { return fileLoc ? ZodFile::join_path(fileLoc, name, at) : name; };
  // The directory stays open for the build: one open per document.
  if (dirFd < 0) dirFd = open(fileLoc && *fileLoc ? fileLoc : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  int fd = dirFd >= 0 ? dime_fulltext_open_below_at(dirFd, name, &st) : -1;
  if (fd < 0) {
    ZodAttach at;
    ZodReporter::ev_wprintf(errRep, "[FulltextReader]: Could not open file '%s' for reading", shown(&at));
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    ZodAttach at;
    ZodReporter::ev_wprintf(errRep, "[FulltextReader]: '%s' is a directory instead of a text file", shown(&at));
    return 0;
  }
  static int low_io = ZodTracer::announce("LOW_IO", &low_io, __FILE__, __LINE__);
  VInt size = S_ISREG(st.st_mode) ? (VInt)st.st_size : 0;
  char* buf = (char*)memText.alloc(size + 1);
  VInt got = read_all(fd, buf, size, low_io != 0);
  if (got != size) {
    ZodAttach at;
    ZodReporter::ev_wprintf(errRep, "[FulltextReader]: Failed to read from file '%s'", shown(&at));
    return -2;
  }
  buf[size] = 0;
  curText = buf;
  return 1;
}

int DimeFulltextReader::get_next_text() {
  memText.release();
  curText = nullptr;
  filePos = 0;
  for (;;) {
    if (secondPass && plainText != nullptr) {
      Large doc = curLine + 1;
      if (doc >= plainText->numEntry || doc >= lengthLen) return 0;
      curLine = doc;
      const char* stored = plainText->get_line_copy(doc, &memText);
      curText = memText.attach(stored ? stored : "");
      break;
    }
    const char* id = nullptr;
    Large info = 0;
    Large index = 0;
    VInt ln = 0;
    int rc = idReader->get_line(&id, &info, &index, &ln);
    if (rc == 0) return 0;
    if (rc < 0 || id == nullptr || index >= lengthLen) continue;
    curLine = index;
    idInfo = info;
    curIndex = ln;
    if (numIgnore > 0 && sourceTrans == nullptr && ignored(id)) continue;
    if (sourceTrans != nullptr) {
      char* text = sourceTrans->code(id, &memText);
      curText = memText.attach(text ? text : "");
    } else {
      size_t name_len = 0;
      Huge offset = 0;
      int split = dime_fulltext_split_offset(id, &name_len, &offset);
      std::string name(id, name_len);
      if (split < 0) {
        ZodReporter::ev_wprintf(errRep, "Error making fulltext method. Offset %s larger than file %s",
                                id + name_len + 1, name.c_str());
        return -1;
      }
      if (split > 0) {
        if (read_offset_text(name.c_str(), offset) < 0) return -1;
      } else {
        int got = read_whole_file(name.c_str());
        if (got <= 0) {
          if (got == 0 && plainText != nullptr) plainText->update(curLine, "", 0);
          continue;
        }
      }
    }
    normalize_text(curText);
    VInt len = (VInt)strlen(curText);
    estText += len + 4;
    ++numTexts;
    sumTextSize += len;
    if (plainText != nullptr) {
      size_t keep = (size_t)len;
      if (maxPlainText > 0 && len > maxPlainText) {
        keep = (size_t)maxPlainText;
        if (normMap != nullptr && normMap->is_unicode()) keep = char_start(curText, keep);
      }
      std::string stored(curText, keep);
      plainText->update(curLine, stored.c_str(), (VInt)stored.size());
    }
    break;
  }
  if (lastDoc < curLine) lastDoc = curLine;
  if (multiScanner != nullptr) queue_extra_keys();
  return 1;
}

void DimeFulltextReader::queue_extra_keys() {
  TeraScanGraph* graph = new TeraScanGraph(0, curText, 128, 100, 255, -1);
  int rc = multiScanner->scan(graph, TeraEval::ENTRY, 12, 1, 50, nullptr, nullptr);
  const Large len = curLine < lengthLen ? lengthMap[curLine] : 0;
  for (int n = 0; rc >= 0 && n < graph->get_num_nodes(); ++n) {
    for (TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
          const char* key = c->repString == nullptr ? "%%%UNDEF%%%" : *c->repString ? c->repString : "-BLANK-";
          Large pos = len > 0 ? std::min<Large>((Large)n, len - 1) : 0;
          addKeys.push_back({memText.attach(key), pos});
        }
    }
  }
  graph->unref();
}

void DimeFulltextReader::finish_document() {
  if (lengthMap == nullptr || curLine >= lengthLen || lengthMap[curLine] != 0) return;
  lengthMap[curLine] = filePos + 1;
  sumLengths += filePos + 1;
  if (filePos + 1 > maxLength) maxLength = filePos + 1;
}

void DimeFulltextReader::find_bucket() {
  if (makeSortMap == nullptr || ftNum == nullptr) {
    curRecord = curLine;
    return;
  }
  Large p = makeSortMap[curLine];
  Large b = 0;
  while (b + 1 < numBuckets && p > (*ftBits)[b].offset + ftNum[b]) ++b;
  curBucket = b;
  curOffset = (*ftBits)[b].offset;
  curRecord = p;
}

Large DimeFulltextReader::make_hit(Large position) const {
  const FulltextBits& bits = (*ftBits)[curBucket];
  Large record = curRecord - curOffset;
  return (position & bits.bitmaskLower) | (bits.lowerBits >= 32 ? 0 : record << bits.lowerBits);
}

int DimeFulltextReader::get_line(const char** string, Large* info, VInt* line_num) {
  int bucket = 0;
  return get_line(string, info, &bucket, line_num, 0);
}

int DimeFulltextReader::get_line(const char** string, Large* info, int* flags, VInt* line_num, int) {
  *string = nullptr;
  for (;;) {
    if (nextKey < addKeys.size()) {
      const ExtraKey& k = addKeys[nextKey++];
      *string = k.key;
      *info = make_hit(k.position);
      lastId = word_id(*string, strlen(*string));
      break;
    }
    if (nextSegment < addSegments.size()) {
      *string = addSegments[nextSegment++];
      *info = make_hit(filePos);
      lastId = word_id(*string, strlen(*string));
      break;
    }
    if (pendingSkip) {
      while (skipIter->more() && (skipIter->key() == nullptr || *skipIter->key() == 0)) skipIter->next();
      if (skipIter->more()) {
        *string = skipIter->key();
        skipIter->next();
        *info = 0;
        lastId = word_id(*string, strlen(*string));
        break;
      }
      pendingSkip = false;
    }
    if (haveText && ((nextWord >= textWords.size() && !split_words()) || (limitLength && lineWords >= limitLength))) {
      finish_document();
      haveText = false;
    }
    if (!haveText) {
      addKeys.clear();
      nextKey = 0;
      int rc = get_next_text();
      if (rc == 0) return 0;
      if (rc < 0) {
        *line_num = curIndex;
        return -1;
      }
      haveText = true;
      splitPos = curText;
      textWords.clear();
      nextWord = 0;
      lineWords = 0;
      find_bucket();
      continue;
    }
    const FulltextTextCache::Key& key = textWords[nextWord++];
    if (nextWord + kLookAhead < textWords.size()) textCache.prefetch(textWords[nextWord + kLookAhead]);
    char* word = const_cast<char*>(key.text);
    const size_t len = key.len;
    ++lineWords;
    lastId = word_id(key);
    if (is_skip_id(lastId)) continue;
    ++filePos;
    if (len > (size_t)DimeFulltext::MAX_WORD_LEN) {
      cut_word(word);
      lastId = word_id(word, strlen(word));
    }
    if (doAddSep) {
      memLine.release();
      addSegments.clear();
      nextSegment = 0;
      int n = 0;
      char** parts = tera_partition(word, &n, addMap, addLen, normMap && normMap->is_unicode(), &memLine);
      for (int i = 0; i < n; ++i)
        if (!is_skip_id(word_id(parts[i], strlen(parts[i])))) addSegments.push_back(parts[i]);
    }
    *string = word;
    *info = make_hit(filePos);
    break;
  }
  *flags = (int)curBucket;
  *line_num = curIndex;
  ++numStrings;
  return 1;
}

int DimeFulltextReader::rewind() {
  memText.release();
  memLine.release();
  curText = splitPos = nullptr;
  textWords.clear();
  nextWord = 0;
  haveText = false;
  estLines = numStrings;
  numStrings = 0;
  curIndex = 0;
  curLine = 0;
  idInfo = 0;
  curBucket = 0;
  curOffset = 0;
  curRecord = 0;
  filePos = 0;
  lineWords = 0;
  numTexts = 0;
  sumTextSize = 0;
  addSegments.clear();
  nextSegment = 0;
  addKeys.clear();
  nextKey = 0;
  secondPass = true;
  if (idReader) idReader->rewind();
  if (skipWords) set_skip_words(skipWords);
  fileCache.reset();
  return 1;
}

// ------------------------------------------------------------ tree readers

InfoTreeReader::InfoTreeReader(const FulltextHitLists* info_tree, ZodBulk::List*** list, Large num_buckets,
                               Large bbits)
    : infoTree(info_tree), lists(list), numBuckets(num_buckets), bucketBits(bbits) {}

InfoTreeReader::~InfoTreeReader() = default;

int InfoTreeReader::rewind() {
  curBucket = 0;
  curIndex = 0;
  lineNum = 0;
  return 0;
}

int InfoTreeReader::get_line(const char** string, Large* info, VInt* line_num) {
  for (; curBucket < numBuckets; ++curBucket, curIndex = 0) {
    const std::vector<Large>& order = infoTree->byBucket[curBucket];
    if (curIndex >= order.size()) continue;
    const FulltextHitLists::HitList& e = infoTree->lists[order[curIndex]];
    lists[curBucket][curIndex] = e.hits;
    *string = e.text.c_str();
    *info = (bucketBits ? curBucket << (32 - bucketBits) : 0) | curIndex;
    *line_num = lineNum++;
    ++curIndex;
    return 1;
  }
  return 0;
}

TransReader::TransReader(const FulltextHitLists* info_tree, TeraTransform* phon_trans, Large num_buckets,
                         const TeraAuto* main_index)
    : infoTree(info_tree), phonTrans(phon_trans), numBuckets(num_buckets), mainIndex(main_index) {}

TransReader::~TransReader() = default;

int TransReader::rewind() {
  curBucket = 0;
  curIndex = 0;
  lineNum = 0;
  return 0;
}

int TransReader::get_line(const char** string, Large* info, VInt* line_num) {
  for (; curBucket < numBuckets; ++curBucket, curIndex = 0) {
    const std::vector<Large>& order = infoTree->byBucket[curBucket];
    if (curIndex >= order.size()) continue;
    const std::string& word = infoTree->lists[order[curIndex++]].text;
    memAt.release();
    char* code = phonTrans->code(word.c_str(), &memAt);
    *string = code ? code : "";
    *info = mainIndex->get_internal_id(word.c_str());
    *line_num = ++lineNum;
    return 1;
  }
  return 0;
}

TransAliasReader::~TransAliasReader() = default;

int TransAliasReader::read_entry(const char** to, const char** from, int* penalty, VInt* line_num) {
  int rc = coreReader->read_entry(to, from, penalty, line_num);
  if (rc <= 0) return rc;
  memAt.release();
  if (*to) *to = phonTrans->code(*to, &memAt);
  if (*from) *from = phonTrans->code(*from, &memAt);
  return rc;
}

int TransAliasReader::rewind() { return coreReader->rewind(); }

// ------------------------------------------------------------ skip words

int fill_skip_words(FulltextSkipTree* skip_words, DimeFulltextReader* ftreader, int skip_threshold,
                    const char* skip_file, const char* no_skip_file, const char* skip_export_file,
                    ZodReporter* rep) {
  const TeraMap* map = skip_words->get_map();
  std::string tokens;
  std::unordered_set<std::string> no_skip;
  const bool have_no_skip = no_skip_file != nullptr && *no_skip_file;
  if (have_no_skip) {
    read_word_lines(no_skip_file, [&](const char* w) {
      dime_fulltext_tokens(map, w, &tokens);
      no_skip.insert(tokens);
    });
  }
  const bool first_pass = skip_threshold >= 1 && skip_threshold <= 99;
  // Counts by the reader's token id (its token string, as the skip tree
  // would key it); `counted` lists the ids counted, each with the text first
  // seen, in the order first seen.
  struct Count {
    Large docs = 0;  // at most one per document
    Large lastDoc = 0xFFFFFFFFu;
  };
  std::vector<std::pair<Large, std::string>> counted;
  std::vector<Count> counts;
  const FulltextWordTable& table = ftreader->tokenTable;
  long threshold = 0;
  if (first_pass) {
    ZodReporter::pscale(rep, -1000000, "Counting words");
    static int progress = ZodTracer::announce("TERA_PROGRESS", &progress, __FILE__, __LINE__);
    const char* word = nullptr;
    Large hit = 0;
    int bucket = 0;
    VInt line = 0;
    VInt n = 0;
    int rc;
    while ((rc = ftreader->get_line(&word, &hit, &bucket, &line, 0)) != 0) {
      if (rc < 0)
        throw ZodException("Could not read next word from fulltexts. Maybe some files names or paths are wrong.");
      if (ftreader->lastId < 0) continue;
      const size_t at = (size_t)ftreader->lastId;
      if (at >= counts.size()) counts.resize(std::max(at + 1, counts.size() * 2));
      Count& c = counts[at];
      if (c.docs == 0) counted.emplace_back((Large)at, word);
      if (c.lastDoc != ftreader->curLine) {
        ++c.docs;
        c.lastDoc = ftreader->curLine;
      }
      if (progress > 0 && ++n % progress == 0) ZodReporter::ppset(rep, n, "Counting words");
    }
    ftreader->finish_document();
    threshold = (long)skip_threshold * (long)ftreader->lastDoc / 100;
    long total = 0;
    for (const auto& [id, text] : counted) {
      if (have_no_skip && no_skip.count(table.entries[id].tokens)) continue;
      const long docs = (long)counts[id].docs;
      total += docs;
      if (docs > threshold) *skip_words->insert(text.c_str()) = docs;
    }
    ZodReporter::printf(rep, "Total Number of Index Words: %ld\n", total);
  }
  if (skip_export_file != nullptr && *skip_export_file) {
    FILE* out = ZodFile::open(skip_export_file, "wb");
    if (out == nullptr) throw ZodException("Could not create skip word export file", "%s", skip_export_file);
    ZodBigTree<long>::Iter it(skip_words);
    for (; it.more(); it.next())
      if (it.key() && *it.key()) fprintf(out, "%s\n", it.key());
    fclose(out);
  }
  if (skip_file != nullptr && *skip_file) {
    read_word_lines(skip_file, [&](const char* w) {
      dime_fulltext_tokens(map, w, &tokens);
      if (tokens.empty() || (have_no_skip && no_skip.count(tokens))) return;
      long* slot = skip_words->insert(w);
      if (*slot != 0) return;
      const FulltextWordTable::Entry* e = table.find(tokens);
      const size_t id = e ? (size_t)(e - table.entries.data()) : counts.size();
      *slot = id < counts.size() ? (long)counts[id].docs : 0;
    });
  }
  int num_skip = skip_words->size() - 1;
  ZodReporter::printf(rep, "Skip Word Threshold %d%% (%d records)\n", skip_threshold, (int)threshold);
  ZodReporter::printf(rep, "Number of Skip Words %d\n", num_skip);
  if (!first_pass) return 0;
  long sum = 0;
  ZodBigTree<long>::Iter it(skip_words);
  for (; it.more(); it.next()) {
    if (it.key() == nullptr || *it.key() == 0) continue;
    long v = *it.value();
    if (v > 0)
      ZodReporter::printf(rep, "Skip Word: '%s' appeared in %ld records\n", it.key(), v);
    else
      ZodReporter::printf(rep, "Skip Word '%s' from Skip Words File did not appear\n", it.key());
    sum += v;
  }
  ZodReporter::printf(rep, "Total count of all Skip Words %ld\n", sum);
  ZodReporter::printf(rep, "Number of different words %d\n", (int)counted.size());
  return skip_words->size();
}
