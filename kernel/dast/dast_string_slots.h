// DastStringSlots: a value per text, in an open-addressing table of a hash
// of the text. A build looks up millions of field values among a few
// thousand distinct ones; a B-tree of texts compares strings level by level,
// this table one hash and one compare.
//
// Ownership: the texts are not copied; each must stay readable, unchanged,
// while the table holds it.
//
// Threads: `find` may run on any number of threads at once while nothing
// changes the table; every other call needs exclusive use.
#ifndef DAST_STRING_SLOTS_H
#define DAST_STRING_SLOTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// FNV-1a over the bytes of a text up to its NUL.
inline uint64_t dast_text_hash(const char* text) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    h = (h ^ *p) * 0x100000001B3ULL;
  return h;
}

template <class V>
class DastStringSlots {
public:
  // Room for `expected` texts before the table first grows.
  explicit DastStringSlots(size_t expected = 0) {
    size_t room = 16;
    while (room < 2 * expected)
      room *= 2;
    slots.resize(room);
  }

  // The value of `text`, a value-initialised one added when the text is new.
  V& at(const char* text) {
    const uint64_t h = dast_text_hash(text);
    Slot& s = slots[probe(text, h)];
    if (s.text != nullptr)
      return s.value;
    s = Slot{text, h, V()};
    used.push_back(static_cast<uint32_t>(&s - slots.data()));
    if (used.size() * 2 <= slots.size())
      return s.value;
    grow();
    return slots[used.back()].value;
  }
  // The value of `text`, or null.
  const V* find(const char* text) const {
    const Slot& s = slots[probe(text, dast_text_hash(text))];
    return s.text != nullptr ? &s.value : nullptr;
  }
  V* find(const char* text) {
    return const_cast<V*>(static_cast<const DastStringSlots*>(this)->find(text));
  }
  size_t size() const { return used.size(); }
  // fn(text, value) for every text in the order added.
  template <class F>
  void for_each(F fn) const {
    for (uint32_t i : used)
      fn(slots[i].text, slots[i].value);
  }
  // Replaces the texts of the entries added since the `first` (in the order
  // added) by `copy(text)`, an equal text that stays readable longer.
  template <class F>
  void rebind_texts(size_t first, F copy) {
    for (size_t k = first; k < used.size(); ++k) {
      Slot& s = slots[used[k]];
      s.text = copy(s.text);
    }
  }
  // Empties the table; its room stays.
  void clear() {
    for (uint32_t i : used)
      slots[i] = Slot{};
    used.clear();
  }

private:
  struct Slot {
    const char* text = nullptr;  // null: free
    uint64_t hash = 0;
    V value{};
  };

  // The slot holding `text`, or the free slot where it goes.
  size_t probe(const char* text, uint64_t h) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.text == nullptr || (s.hash == h && strcmp(s.text, text) == 0))
        return i;
    }
  }
  void grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    for (uint32_t& u : used) {
      const Slot& s = old[u];
      size_t i = probe(s.text, s.hash);
      slots[i] = s;
      u = static_cast<uint32_t>(i);
    }
  }

  std::vector<Slot> slots;     // a power of two, at most half used
  std::vector<uint32_t> used;  // the slots in use, in the order added
};

#endif
