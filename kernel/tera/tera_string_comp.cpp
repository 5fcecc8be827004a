#include "kernel/tera/tera_string_comp.h"

#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr int kBlank = ' ';
// Bytes a decoder may have taken beyond the end it was given before it
// stops: held bits of the previous code plus one code of sub-tables.
constexpr int kHeldBytes = 2;

// Symbol range of a tree: the least and greatest symbol as signed values.
struct SymbolRange {
  int low;
  int high;
  int count;
};

int note_symbol(Bit word, Bit, int, void* arg) {
  auto* range = static_cast<SymbolRange*>(arg);
  int value = (int)word;
  if (range->count == 0 || value < range->low)
    range->low = value;
  if (range->count == 0 || value > range->high)
    range->high = value;
  range->count++;
  return 0;
}

SymbolRange symbol_range(const HuffmanTree* tree) {
  SymbolRange range{0, 0, 0};
  tree->action(note_symbol, &range);
  return range;
}

// Builds the encoding arrays now, so that later coding only reads the tree.
void prepare_codes(HuffmanTree* tree) {
  if (tree != nullptr && tree->numCodes > 0)
    tree->length(0);
}

bool passed(const BitSource* source, const char* end) {
  return end != nullptr && reinterpret_cast<const char*>(source->curPos) > end + kHeldBytes;
}

// True when the codes taken so far run past `end`: the source may hold bits
// of later bytes, but a code that used one would let bytes outside the
// stream decide the result.
bool overran(const BitSource* source, const char* end) {
  if (end == nullptr)
    return false;
  VInt beyond = (VInt)(reinterpret_cast<const char*>(source->curPos) - end);
  return beyond * 8 - source->bitPos > 0;
}

}  // namespace

// ---------------------------------------------------------------- StringComp

StringComp::StringComp() : tokenTree(nullptr), lengthTree(nullptr), numTrees(0), compSize(0) {}

StringComp::~StringComp() { clean(); }

int StringComp::clean() {
  if (tokenTree != nullptr) {
    for (int i = 0; i < numTrees; ++i)
      delete tokenTree[i];
    delete[] tokenTree;
  }
  delete lengthTree;
  tokenTree = nullptr;
  lengthTree = nullptr;
  numTrees = 0;
  compSize = 0;
  return 0;
}

const HuffmanTree* StringComp::slot(int prev) const {
  return prev >= 0 && prev < numTrees ? tokenTree[prev] : nullptr;
}

VInt StringComp::make(HuffmanStat* length_stat, int num, HuffmanStat** token_stat, ZodReporter* rep) {
  if (rep == nullptr)
    rep = ZodReporter::use_default();
  clean();
  if (token_stat == nullptr || length_stat == nullptr || num < 0 || num > NUM_SLOTS)
    return -1;
  numTrees = num;
  tokenTree = new HuffmanTree*[num > 0 ? num : 1]();
  ZodReporter::pstart(rep, 10, "Making Huffman Trees");
  ZodReporter::pscale(rep, num, "Making Huffman Trees");
  for (int i = 0; i < num; ++i) {
    ZodReporter::ppset(rep, i, "Making Huffman Trees");
    if (token_stat[i] == nullptr || token_stat[i]->numInserts <= 0)
      continue;
    tokenTree[i] = new HuffmanTree();
    VInt bits = tokenTree[i]->make(token_stat[i]);
    if (bits < 0) {
      ZodReporter::pstop(rep, "Making Huffman Trees");
      clean();
      return ZOD_ERROR("tokenTree[i]->make(tokenStat[i])", (int)bits, -1);
    }
    compSize += bits;
    prepare_codes(tokenTree[i]);
  }
  ZodReporter::pstop(rep, "Making Huffman Trees");
  length_stat->insert(0, 1);
  lengthTree = new HuffmanTree();
  VInt bits = lengthTree->make(length_stat);
  // A length beyond MAX_LENGTH could not be read back: refuse it now.
  if (bits < 0 || symbol_range(lengthTree).high > MAX_LENGTH) {
    clean();
    return ZOD_ERROR("lengthTree->make(lengthStat)", (int)bits, -1);
  }
  compSize += bits;
  prepare_codes(lengthTree);
  return compSize;
}

// ---------------------------------------------------------------- saving

VInt StringComp::save(ZodFile* file) const {
  if (lengthTree == nullptr)
    return ZOD_ERROR("lengthTree != nullptr", -1, -1);
  file->put_magic("COMP");
  file->put_int(numTrees);
  file->put_vint(compSize);
  lengthTree->save(file);
  for (int i = 0; i < numTrees; ++i) {
    file->put_int(tokenTree[i] != nullptr ? 1 : 0);
    if (tokenTree[i] != nullptr)
      tokenTree[i]->save(file);
  }
  return 0;
}

// Every length a decoder may meet is -1 to MAX_LENGTH and every byte code a
// byte, so no decoded number sizes an allocation beyond that bound.
int StringComp::check_trees() const {
  // A tree without codes (made from nothing) still decodes its placeholder
  // symbol, which no coder could write back: make never saves one.
  if (lengthTree->numCodes <= 0)
    return -1;
  SymbolRange lengths = symbol_range(lengthTree);
  if (lengths.count > 0 && (lengths.low < -1 || lengths.high > MAX_LENGTH))
    return -1;
  for (int i = 0; i < numTrees; ++i) {
    if (tokenTree[i] == nullptr)
      continue;
    if (tokenTree[i]->numCodes <= 0)
      return -1;
    SymbolRange bytes = symbol_range(tokenTree[i]);
    if (bytes.count > 0 && (bytes.low < 0 || bytes.high > 255))
      return -1;
  }
  return 0;
}

VInt StringComp::read(ZodFile* file) {
  clean();
  try {
    int magic = file->get_magic("COMP");
    if (magic != 0)
      return ZOD_ERROR("file->get_magic(\"COMP\")", magic, -1);
    int num = file->get_int();
    VInt size = file->get_vint();
    if (file->has_failed() || num < 0 || num > NUM_SLOTS)
      return ZOD_ERROR("numTrees = file->get_int()", num, -1);
    numTrees = num;
    compSize = size;
    tokenTree = new HuffmanTree*[num > 0 ? num : 1]();
    lengthTree = new HuffmanTree();
    if (lengthTree->read(file) < 0) {
      clean();
      return ZOD_ERROR("lengthTree->read(file)", -1, -1);
    }
    for (int i = 0; i < numTrees; ++i) {
      int flag = file->get_int();
      if (file->has_failed() || (flag != 0 && flag != 1)) {
        clean();
        return ZOD_ERROR("tokenTree[i]->read(file)", flag, -1);
      }
      if (flag == 0)
        continue;
      tokenTree[i] = new HuffmanTree();
      if (tokenTree[i]->read(file) < 0) {
        clean();
        return ZOD_ERROR("tokenTree[i]->read(file)", i, -1);
      }
    }
    if (check_trees() < 0) {
      clean();
      return ZOD_ERROR("check_trees()", -1, -1);
    }
  } catch (const ZodException&) {
    clean();
    return ZOD_ERROR("file->get_magic(\"COMP\")", -1, -1);
  }
  for (int i = 0; i < numTrees; ++i)
    prepare_codes(tokenTree[i]);
  prepare_codes(lengthTree);
  return 0;
}

// ---------------------------------------------------------------- coding

int StringComp::code(const char* string, VInt len, BitStream* stream) const {
  if (lengthTree == nullptr)
    return -1;
  if (len < 0)
    len = 0;
  if (stream->put(lengthTree, (Bit)len) < 0) {
    ZodReporter* rep = ZodReporter::use_default();
    ZodReporter::printf(rep, "Error in length tree with %s, %d\n", string ? string : "", (int)len);
    lengthTree->print(rep);
    return -1;
  }
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    int c = (unsigned char)string[k];
    // A pair never counted has no code and is left out.
    if (prev < numTrees && tokenTree[prev] != nullptr)
      stream->put(tokenTree[prev], (Bit)c);
    prev = c;
  }
  return 0;
}

VInt StringComp::code(const char* string, VInt len, char* bytes) const {
  if (lengthTree == nullptr)
    return -1;
  if (len < 0)
    len = 0;
  BitStream stream(reinterpret_cast<uint8_t*>(bytes));
  if (stream.put(lengthTree, (Bit)len) < 0) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Failed to insert string in stream: string='%s', len=%i",
                            string ? string : "", (int)len);
    return -1;
  }
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    int c = (unsigned char)string[k];
    if (prev < numTrees && tokenTree[prev] != nullptr)
      stream.put(tokenTree[prev], (Bit)c);
    prev = c;
  }
  return stream.end();
}

VInt StringComp::code(int num, const char* const* strings, char* bytes) const {
  if (lengthTree == nullptr)
    return -1;
  BitStream stream(reinterpret_cast<uint8_t*>(bytes));
  for (int i = 0; i < num; ++i) {
    const char* s = strings[i];
    if (s == nullptr) {
      if (stream.put(lengthTree, (Bit)-1) < 0)
        return ZOD_ERROR("stream.put(lengthTree, (Bit)-1)", -1, -1);
      continue;
    }
    VInt len = (VInt)strlen(s);
    if (stream.put(lengthTree, (Bit)len) < 0)
      return ZOD_ERROR("stream.put(lengthTree, len)", (int)len, -1);
    int prev = kBlank;
    for (VInt k = 0; k < len; ++k) {
      int c = (unsigned char)s[k];
      if (prev < numTrees && tokenTree[prev] != nullptr)
        stream.put(tokenTree[prev], (Bit)c);
      prev = c;
    }
  }
  return stream.end();
}

// ---------------------------------------------------------------- decoding

bool StringComp::decode_bytes(BitSource* source, VInt len, char* out, const char* end) const {
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    const HuffmanTree* tree = slot(prev);
    if (tree == nullptr || passed(source, end))
      return false;
    Bit c = source->get(tree);
    if (c > 255 || overran(source, end))
      return false;
    out[k] = (char)c;
    prev = (int)c;
  }
  return true;
}

VInt StringComp::length(BitSource* source) const {
  if (lengthTree == nullptr)
    return -1;
  return (int)source->get(lengthTree);
}

VInt StringComp::length(const char* bytes, const char* end) const {
  if (lengthTree == nullptr)
    return -1;
  if (end == nullptr)
    return (int)lengthTree->first(reinterpret_cast<const uint8_t*>(bytes));
  if (bytes > end)
    return -2;
  BitSource source(reinterpret_cast<const uint8_t*>(bytes), 0);
  VInt len = length(&source);
  return overran(&source, end) ? -2 : len;
}

VInt StringComp::decode(BitSource* source, char** string, ZodAttach* at, const char* end) const {
  *string = nullptr;
  if (lengthTree == nullptr || at == nullptr || passed(source, end))
    return -1;
  VInt len = length(source);
  if (len < 0 || len > MAX_LENGTH || overran(source, end))
    return -1;
  char* out = static_cast<char*>(at->alloc(len + 1));
  if (!decode_bytes(source, len, out, end))
    return -1;
  out[len] = 0;
  *string = out;
  return len;
}

char* StringComp::decode(const char* bytes, char* buffer, ZodAttach* at, VInt* consumed,
                         const char* end) const {
  if (consumed != nullptr)
    *consumed = 0;
  if (lengthTree == nullptr)
    return nullptr;
  BitSource source(reinterpret_cast<const uint8_t*>(bytes), 0);
  VInt len = length(&source);
  if (overran(&source, end))
    return nullptr;
  if (len < 0 || len > MAX_LENGTH || (buffer == nullptr && at == nullptr)) {
    if (consumed != nullptr)
      *consumed = source.end();
    return nullptr;
  }
  char* out = buffer != nullptr ? buffer : static_cast<char*>(at->alloc(len + 1));
  if (!decode_bytes(&source, len, out, end))
    return nullptr;
  out[len] = 0;
  VInt used = source.end();
  if (consumed != nullptr)
    *consumed = used;
  return out;
}

VInt StringComp::decode(const char* bytes, int num, char** strings, ZodAttach* at,
                        const char* end) const {
  if (lengthTree == nullptr || at == nullptr)
    return -1;
  BitSource source(reinterpret_cast<const uint8_t*>(bytes), 0);
  for (int i = 0; i < num; ++i) {
    strings[i] = nullptr;
    if (passed(&source, end))
      return -1;
    VInt len = length(&source);
    if (overran(&source, end))
      return -1;
    if (len < 0)
      continue;
    if (len > MAX_LENGTH)
      return -1;
    char* out = static_cast<char*>(at->alloc(len + 1));
    if (!decode_bytes(&source, len, out, end))
      return -1;
    out[len] = 0;
    strings[i] = out;
  }
  return source.end();
}

VInt StringComp::skip(BitSource* source, const char* end) const {
  if (lengthTree == nullptr || passed(source, end))
    return -2;
  VInt len = length(source);
  if (len > MAX_LENGTH || overran(source, end))
    return -2;
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    const HuffmanTree* tree = slot(prev);
    if (tree == nullptr || passed(source, end))
      return -2;
    prev = (int)source->get(tree);
    if (overran(source, end))
      return -2;
  }
  return len;
}

// ---------------------------------------------------------------- random strings

VInt StringComp::draw_length() const {
  if (lengthTree == nullptr || symbol_range(lengthTree).high <= 0)
    return -1;
  BitSource source;
  VInt len;
  do {
    len = (int)source.rnd(lengthTree);
  } while (len <= 0);
  return len;
}

VInt StringComp::random(char* buffer) const {
  VInt len = draw_length();
  if (len < 0)
    return -1;
  BitSource source;
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    const HuffmanTree* tree = slot(prev);
    if (tree == nullptr)
      tree = slot(kBlank);
    if (tree == nullptr) {
      len = k;
      break;
    }
    Bit c = source.rnd(tree);
    buffer[k] = (char)c;
    prev = (int)(c & 255);
  }
  buffer[len] = 0;
  return len;
}

char* StringComp::random(ZodAttach* at) const {
  if (at == nullptr || lengthTree == nullptr)
    return nullptr;
  SymbolRange range = symbol_range(lengthTree);
  if (range.high <= 0)
    return nullptr;
  char* buffer = static_cast<char*>(at->alloc(range.high + 1));
  return random(buffer) < 0 ? nullptr : buffer;
}

// ---------------------------------------------------------------- report

int StringComp::print(ZodReporter* rep) const {
  ZodReporter::printf(rep, "STRING_LENGTHS\n");
  if (lengthTree != nullptr)
    lengthTree->write(rep);
  for (int i = 0; i < numTrees; ++i) {
    if (tokenTree[i] == nullptr)
      continue;
    ZodReporter::printf(rep, "TOKEN\t'%c'\n", i);
    tokenTree[i]->print(rep);
  }
  return 0;
}

// ---------------------------------------------------------------- StringStats

StringStats::StringStats(int num) : tokenStat(nullptr), lengthStat(new HuffmanStat()), numStat(num < 0 ? 0 : num) {
  tokenStat = new HuffmanStat*[numStat > 0 ? numStat : 1]();
  for (int i = 0; i < numStat; ++i)
    tokenStat[i] = new HuffmanStat();
}

StringStats::~StringStats() {
  for (int i = 0; i < numStat; ++i)
    delete tokenStat[i];
  delete[] tokenStat;
  delete lengthStat;
}

VInt StringStats::insert(const char* string) {
  if (string == nullptr) {
    lengthStat->insert((Bit)-1, 1);
    return 0;
  }
  VInt len = (VInt)strlen(string);
  lengthStat->insert((Bit)len, 1);
  int prev = kBlank;
  for (VInt k = 0; k < len; ++k) {
    int c = (unsigned char)string[k];
    if (prev < numStat)
      tokenStat[prev]->insert((Bit)c, 1);
    prev = c;
  }
  return (len + 1 + 3) & ~(VInt)3;
}

StringComp* StringStats::make(ZodReporter* rep) {
  auto* comp = new StringComp();
  if (comp->make(lengthStat, numStat, tokenStat, rep) < 0) {
    delete comp;
    return nullptr;
  }
  return comp;
}
