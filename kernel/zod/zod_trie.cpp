#include "kernel/zod/zod_trie.h"

#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_sort.h"

namespace {

// The line a wrong magic code has always been reported under.
constexpr int kMagicFailLine = 440;

constexpr int kMaxFollows = 256;

// The sought byte (a signed char) against a follow's first byte.
int cmp_byte_node(const void* key, const void* node) {
  return (int)*static_cast<const signed char*>(key) -
         (int)(signed char)static_cast<const ZodVTrie::Node*>(node)->string[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// ZodVTrie: nodes

int ZodVTrie::Node::cmp(const void* a, const void* b) {
  return (int)(signed char)static_cast<const Node*>(a)->string[0] -
         (int)(signed char)static_cast<const Node*>(b)->string[0];
}

ZodVTrie::ZodVTrie(int indexed_access_threshold) : indexedAccessThreshold(indexed_access_threshold) {}

ZodVTrie::~ZodVTrie() { del_node(rootNode); }

void ZodVTrie::clear() {
  del_node(rootNode);
  rootNode = nullptr;
  numKeys = 0;
  isSorted = 0;
  memAt.release();
}

ZodVTrie::Node* ZodVTrie::new_node() { return new Node(); }

void ZodVTrie::del_node(Node* node) {
  if (node == nullptr) return;
  // The value slots of doomed nodes link the nodes still to visit: a deep
  // trie is freed without recursion and without allocating.
  node->value = nullptr;
  Node* pending = node;
  while (pending) {
    Node* n = pending;
    pending = static_cast<Node*>(n->value);
    for (int i = 0; i < n->num_follows; ++i) {
      n->follows[i]->value = pending;
      pending = n->follows[i];
    }
    zod_delete(n->follows);
    zod_delete(n->index);
    delete n;
  }
}

void ZodVTrie::add_follow(Node* node, Node* new_follow) {
  if (node->num_follows == node->size_follows) {
    int size = node->size_follows ? node->size_follows * 2 : 2;
    if (size > kMaxFollows) size = kMaxFollows;
    Node** grown = static_cast<Node**>(zod_alloc(sizeof(Node*) * (size_t)size));
    if (node->num_follows) memcpy(grown, node->follows, sizeof(Node*) * node->num_follows);
    zod_delete(node->follows);
    node->follows = grown;
    node->size_follows = (uint16_t)size;
    if (size >= indexedAccessThreshold && node->index == nullptr) {
      node->index = static_cast<int16_t*>(zod_alloc(sizeof(int16_t) * 256));
      for (int c = 0; c < 256; ++c) node->index[c] = -1;
      for (int i = 0; i < node->num_follows; ++i) node->index[(Token)node->follows[i]->string[0]] = (int16_t)i;
    }
  }
  if (node->index) node->index[(Token)new_follow->string[0]] = (int16_t)node->num_follows;
  node->follows[node->num_follows++] = new_follow;
  isSorted = 0;
}

void ZodVTrie::move_follows(Node* source, Node* target) {
  target->follows = source->follows;
  target->num_follows = source->num_follows;
  target->size_follows = source->size_follows;
  target->index = source->index;
  source->follows = nullptr;
  source->num_follows = 0;
  source->size_follows = 0;
  source->index = nullptr;
}

void ZodVTrie::split_node(Node* node, int pos) {
  Node* tail = new_node();
  // Strings live as long as memAt, so the tail may share the old bytes.
  tail->string = node->string + pos;
  node->string = memAt.attach(node->string, pos);
  tail->value = node->value;
  node->value = nullptr;
  move_follows(node, tail);
  add_follow(node, tail);
}

ZodVTrie::Node* ZodVTrie::add_target(Node* node, const char* key) {
  Node* leaf = new_node();
  leaf->string = memAt.attach(key);
  add_follow(node, leaf);
  return leaf;
}

ZodVTrie::Node* ZodVTrie::find_follow(const Node* node, char c) const {
  if (node->index) {
    int i = node->index[(Token)c];
    return i >= 0 ? node->follows[i] : nullptr;
  }
  if (isSorted) {
    signed char key = (signed char)c;
    int i = zod_bin_search(&key, reinterpret_cast<void* const*>(node->follows), 0, node->num_follows,
                           cmp_byte_node);
    return i >= 0 && node->follows[i]->string[0] == c ? node->follows[i] : nullptr;
  }
  for (int i = 0; i < node->num_follows; ++i)
    if (node->follows[i]->string[0] == c) return node->follows[i];
  return nullptr;
}

// ---------------------------------------------------------------------------
// ZodVTrie: insertion and look-up

ZodVTrie::Node* ZodVTrie::insert(const char* key) {
  if (key == nullptr) return nullptr;
  if (rootNode == nullptr) {
    rootNode = new_node();
    rootNode->string = memAt.attach("");
  }
  Node* node = rootNode;
  const char* k = key;
  for (;;) {
    const char* s = node->string;
    int i = 0;
    while (s[i] && s[i] == k[i]) ++i;
    k += i;
    if (s[i] == '\0') {
      if (*k == '\0') return node;
      Node* next = find_follow(node, *k);
      if (next) {
        node = next;
        continue;
      }
    } else {
      split_node(node, i);
      if (*k == '\0') {
        numKeys++;
        return node;
      }
    }
    numKeys++;
    return add_target(node, k);
  }
}

int ZodVTrie::insert(const char* key, void* value) {
  Large before = numKeys;
  Node* node = insert(key);
  if (node == nullptr || node->value) return -1;
  if (value == nullptr) return 0;
  node->value = value;
  // A node that existed without a value becomes a key now.
  if (numKeys == before) numKeys++;
  return 0;
}

void* ZodVTrie::search(const char* key) const {
  if (key == nullptr || rootNode == nullptr) return nullptr;
  const Node* node = rootNode;
  const char* k = key;
  for (;;) {
    for (const char* s = node->string; *s; ++s, ++k)
      if (*s != *k) return nullptr;
    if (*k == '\0') return node->value;
    node = find_follow(node, *k);
    if (node == nullptr) return nullptr;
  }
}

int ZodVTrie::sort() {
  if (rootNode == nullptr || isSorted) return isSorted;
  std::vector<Node*> pending{rootNode};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (node->index == nullptr && node->num_follows > 1)
      qsortp(reinterpret_cast<void**>(node->follows), node->num_follows, Node::cmp);
    pending.insert(pending.end(), node->follows, node->follows + node->num_follows);
  }
  isSorted = 1;
  return 1;
}

template <class Visit>
VInt ZodVTrie::walk(const Node* node, const char* prefix, Visit&& visit) const {
  if (node == nullptr) return 0;
  struct Step {
    const Node* node;
    size_t keyLen;  // the key bytes above this node
  };
  std::string key = prefix ? prefix : "";
  std::vector<Step> pending{{node, key.size()}};
  VInt count = 0;
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    key.resize(step.keyLen);
    key += step.node->string;
    if (step.node->value) {
      visit(key, step.node->value);
      count++;
    }
    // Reversed on the stack, so the follows come out in array order.
    for (int i = step.node->num_follows; i-- > 0;) pending.push_back({step.node->follows[i], key.size()});
  }
  return count;
}

// ---------------------------------------------------------------------------
// ZodVTrie: searches in texts

ZodVTrie::Match* ZodVTrie::localize(const char* text, ZodAttach* at, const Token* pre_sep,
                                    const Token* post_sep, int* num_matches) const {
  if (rootNode == nullptr || text == nullptr || *text == '\0' || at == nullptr) return nullptr;
  if (num_matches) *num_matches = 0;
  Match* list = nullptr;
  for (VInt start = 0; text[start]; ++start) {
    if (pre_sep && start > 0 && !pre_sep[(Token)text[start - 1]]) continue;
    const Node* node = rootNode;
    VInt pos = start;
    while (node) {
      const char* s = node->string;
      while (*s && text[pos] == *s) {
        ++s;
        ++pos;
      }
      if (*s) break;
      if (node->value && (post_sep == nullptr || text[pos] == '\0' || post_sep[(Token)text[pos]])) {
        Match* m = static_cast<Match*>(at->alloc(sizeof(Match)));
        *m = Match{list, node->value, start, pos};
        list = m;
        if (num_matches) (*num_matches)++;
      }
      if (text[pos] == '\0') break;
      node = find_follow(node, text[pos]);
    }
  }
  return list;
}

namespace {

// The state of one branch of `sequence`.
struct SeqStep {
  const ZodVTrie::Node* node;
  size_t keyLen;  // key bytes above the node
  size_t qpos;    // next unread query byte
  int match;
  int bonus;
  int seqReq;
  int entry;
};

// Finds the node's bytes in order in the rest of the query; false when the
// branch fails.
bool follow_query(const char* query, SeqStep* s) {
  for (const char* c = s->node->string; *c; ++c) {
    while (query[s->qpos] && query[s->qpos] != *c) {
      s->bonus = 0;
      if (s->seqReq > 0) return false;
      s->qpos++;
    }
    if (query[s->qpos] == '\0') return false;
    s->match += s->bonus + 1;
    s->bonus = 1;
    s->seqReq--;
    s->qpos++;
  }
  return true;
}

}  // namespace

ZodVTrie::Candidate* ZodVTrie::sequence(const char* string, int seq_req, ZodAttach* at, int* query) const {
  size_t len = string ? strlen(string) : 0;
  if (query) *query = len ? (int)(2 * len - 1) : 0;
  if (len == 0 || rootNode == nullptr || at == nullptr) return nullptr;
  Candidate* list = nullptr;
  std::string key;
  std::vector<SeqStep> pending{{rootNode, 0, 0, 0, 0, seq_req, 0}};
  while (!pending.empty()) {
    SeqStep s = pending.back();
    pending.pop_back();
    if (!follow_query(string, &s)) continue;
    key.resize(s.keyLen);
    key += s.node->string;
    s.entry += 2 * (int)strlen(s.node->string);
    if (s.node->value) {
      Candidate* c = static_cast<Candidate*>(at->alloc(sizeof(Candidate)));
      *c = Candidate{list, at->attach(key.c_str(), (long)key.size()), s.node->value, s.entry - 1, s.match};
      list = c;
    }
    if (string[s.qpos] == '\0') continue;
    for (int i = s.node->num_follows; i-- > 0;) {
      SeqStep next = s;
      next.node = s.node->follows[i];
      next.keyLen = key.size();
      pending.push_back(next);
    }
  }
  return list;
}

// ---------------------------------------------------------------------------
// ZodStringTrie

ZodStringTrie::ZodStringTrie() : ZodVTrie(16) {}

ZodStringTrie::~ZodStringTrie() {}

int ZodStringTrie::insert(const char* key, const char* value) {
  if (key == nullptr) return -1;
  // Refused before copying, so repeated keys cost no memory.
  if (search(key)) return -1;
  return ZodVTrie::insert(key, value ? static_cast<void*>(memAt.attach(value)) : nullptr);
}

int ZodStringTrie::copy(const ZodStringTrie* source) {
  if (source == nullptr || source == this) return 0;
  int added = 0;
  source->walk(source->rootNode, "", [&](const std::string& key, void* value) {
    if (insert(key.c_str(), static_cast<const char*>(value)) == 0) added++;
  });
  return added;
}

VInt ZodStringTrie::save(SaveFunc* func, const Node* node, const char* key, ZodAttach* at,
                         void* arg) const {
  if (func == nullptr || at == nullptr) return -1;
  return walk(node, key, [&](const std::string& k, void* value) {
    func(at->attach(k.c_str(), (long)k.size()), static_cast<const char*>(value), arg);
  });
}

VInt ZodStringTrie::save(ZodFile* file) const {
  // The count written is that of the pairs that follow, also when keys
  // without values were inserted.
  VInt pairs = walk(rootNode, "", [](const std::string&, void*) {});
  if (pairs > INT_MAX) return ZOD_ERROR("pairs <= INT_MAX", -1, -1);
  file->mem_open("Trie");
  file->put_magic("ATRIE");
  file->put_int(isSorted);
  file->put_int((int)pairs);
  walk(rootNode, "", [file](const std::string& key, void* value) {
    file->put_string(key.c_str());
    file->put_string(static_cast<const char*>(value));
  });
  file->mem_close();
  return 0;
}

int ZodStringTrie::read_pairs(ZodFile* file) {
  int code = file->get_magic("ATRIE");
  if (code != 0) return zod_error(__FILE__, kMagicFailLine, "file->get_magic(\"ATRIE\")", code, 0, -1);
  int sorted = file->get_int();
  int count = file->get_int();
  if (file->has_failed()) return ZOD_ERROR("numKeys = file->get_int()", -1, -1);
  if (sorted != 0 && sorted != 1) return ZOD_ERROR("isSorted == 0 || isSorted == 1", sorted, -1);
  // Each pair holds at least its two 32-bit lengths.
  Huge left = file->get_size() - file->get_pos();
  if (count < 0 || (Huge)count > left / 8) return ZOD_ERROR("numKeys <= bytes left / 8", count, -1);
  ZodAttach scratch;
  for (int i = 0; i < count; ++i) {
    const char* key = file->get_string(&scratch);
    const char* value = file->get_string(&scratch);
    if (file->has_failed() || key == nullptr || value == nullptr)
      return ZOD_ERROR("key = file->get_string(&scratch)", i, -1);
    // A saved trie never repeats a key.
    if (insert(key, value) < 0) return ZOD_ERROR("insert(key, value)", i, -1);
    scratch.release();
  }
  if (sorted) sort();
  return 0;
}

VInt ZodStringTrie::read(ZodFile* file) {
  clear();
  if (file == nullptr) return ZOD_ERROR("file", -1, -1);
  int rc;
  try {
    rc = read_pairs(file);
  } catch (const ZodException&) {
    // A length that runs past a mapped or buffered image.
    rc = ZOD_ERROR("file->get_string(&scratch)", -1, -1);
  }
  if (rc < 0) clear();
  return rc;
}

ZodWrap* ZodStringTriefactoryCreate() { return new ZodStringTrie(); }

ZodWrap* ZodStringTriefactory(ZodFile* file) { return read_or_decline(file, "ATRIE", ZodStringTriefactoryCreate); }

static MagicFactory<ZodWrap> ZodStringTriefactory_instance(ZodStringTriefactory, ZodStringTriefactoryCreate,
                                                           typeid(ZodStringTrie*).name());
