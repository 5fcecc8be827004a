// Readers over Python lists for the word-index builds of the Python face.
//
// - PieTeraReader: the word list a method's list declaration produced (one
//   UTF-8 text per str item, null for a None item); entry n (from 0) carries
//   the info n + 1 and the line number n. A None item never reaches a build
//   as a null text: `get_line` reports it as an unreadable entry (-1, which
//   every consumer skips), and a method that wants to refuse such a list
//   before its build calls `refuse_none` first. The texts and their array
//   belong to the call (its scratch memory and the str objects): the reader
//   must not outlive it.
// - PieAliasReader: alias pairs from a list of objects with the attributes
//   `to` (str), `alias` (str) and `penalty` (int). The texts it hands out
//   stay valid until the reader is destroyed (it holds every attribute value
//   it read). An item that cannot be read ends the alias list there with an
//   exception pending (IndexError, AttributeError, TypeError or
//   OverflowError naming the item's index), so the calling method fails with
//   it after its kernel call. The list then ends at that item for the
//   reader's life: a rewind serves the items before it again, and the first
//   exception stays the pending one.
//
// Both live for one method call, on the thread that called it, which holds
// the interpreter lock throughout: `PieAliasReader` calls into the
// interpreter and must not be used from any other thread. One caller at a
// time; no locks.
#ifndef PIE_READER_H
#define PIE_READER_H

#include "interface/dizav/pie_python.h"
#include "kernel/tera/tera_reader.h"

#include <cstdint>
#include <vector>

class PieTeraReader : public TeraReader {
public:
  // `texts` (not owned) may be null when `count` is 0.
  PieTeraReader(const char* const* texts, int32_t count);
  ~PieTeraReader() override;

  // 1 with an entry, 0 at the end (nothing changed), -1 for a None item
  // (skipped: the next call serves the item after it). `line_num` may be
  // null.
  int get_line(const char** string, Large* info, VInt* line_num) override;
  // Back to the first entry; 0.
  int rewind() override;
  // The number of entries.
  VInt get_estimate() override;

  // 0 when no text is null; otherwise -1 with TypeError "Expected str at
  // index %d of argument '%s'" (the first None item; the words of the list
  // declaration's own refusal of a non-str item).
  static int refuse_none(const char* const* texts, int32_t count, const char* name);

private:
  const char* const* entryLines;  // not owned
  int32_t numEntries;
  int32_t currentIndex = 0;  // next entry to serve
};

class PieAliasReader : public TeraAliasReader {
public:
  // Takes a reference to `list` (null or None: no pairs) and records its
  // size. Any
  // other object than a list serves nothing and leaves TypeError "Alias list
  // must be a list, not %s" pending.
  explicit PieAliasReader(PyObject* list);
  // Drops the list and every attribute value read.
  ~PieAliasReader() override;
  PieAliasReader(const PieAliasReader&) = delete;
  PieAliasReader& operator=(const PieAliasReader&) = delete;

  // 1 with a pair, 0 at the end: the recorded size is reached or an item
  // cannot be read (its exception pending unless one was pending before).
  // `penalty` and `line_num` may be null; the penalty is read only when
  // asked for.
  int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override;
  // Back to the first item (the recorded size still applies); 0.
  int rewind() override;

private:
  // `read_entry` with no exception pending.
  int read_item(const char** to, const char** from, int* penalty, VInt* line_num);
  // Ends the list at item `index`; 0.
  int fail_at(int32_t index);
  // The UTF-8 text of the str attribute `attr` of `item` (index `index`),
  // or null with an exception pending.
  const char* read_text(PyObject* item, const char* attr, int32_t index);
  // Reads the int attribute `penalty`: true with `*value`, or false with an
  // exception pending.
  bool read_penalty(PyObject* item, int32_t index, int* value);

  PyObject* pyEntries;  // one reference, or null
  int32_t numEntries;   // the list's size when the reader was made
  int32_t currentIndex = 0;
  int32_t failedIndex = INT32_MAX;  // the item that ended the list
  std::vector<PyObject*> heldValues;  // attribute values handed out as texts
};

#endif
