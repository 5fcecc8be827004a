// A plain model of record diffs for the comparative tests: difference lines
// classified and collected per key in a std::map, then the outputs, the
// deletion file and the explicit deletion file they must give.
//
// Test-only; one thread at a time.
#ifndef DAMO_DIFF_MODEL_H
#define DAMO_DIFF_MODEL_H

#include <map>
#include <string>
#include <vector>

namespace damo_test {

typedef std::vector<std::string> Lines;
typedef std::vector<std::string> Key;

inline Lines split_tabs(const std::string& line) {
  Lines f;
  size_t at = 0;
  for (;;) {
    size_t t = line.find('\t', at);
    f.push_back(line.substr(at, t == std::string::npos ? std::string::npos : t - at));
    if (t == std::string::npos) return f;
    at = t + 1;
  }
}

inline std::string join_tabs(const Lines& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "\t" : "") + f[i];
  return s;
}

struct Expected {
  std::vector<Lines> outs;
  Lines del;
  Lines xdel;
};

class DiffModel {
public:
  // What a key's difference lines left: a deletion first, then records.
  struct KeyState {
    bool deleted = false;
    Lines records;
  };

  int numFields;
  std::vector<int> ids;
  int purge;
  int implicit;
  std::map<Key, KeyState> states;

  DiffModel(int num_fields, std::vector<int> id_cols, int purge_, int implicit_)
      : numFields(num_fields), ids(std::move(id_cols)), purge(purge_), implicit(implicit_) {}

  bool is_id(size_t c) const {
    for (int i : ids)
      if ((size_t)i == c) return true;
    return false;
  }
  Key key_of(const Lines& fields) const {
    Key k;
    for (int i : ids) k.push_back(fields[(size_t)i]);
    return k;
  }

  // The fields of a difference line (after "<del>") and whether it deletes;
  // false for a line that is skipped.
  bool classify(const std::string& line, Lines* fields, bool* del) const {
    if (line.empty()) return false;
    *fields = split_tabs(line);
    if (fields->size() == (size_t)numFields + 1 && (*fields)[0] == "<del>") {
      fields->erase(fields->begin());
      *del = true;
      return true;
    }
    if (fields->size() != (size_t)numFields) return false;
    *del = true;
    for (size_t c = 0; c < fields->size(); ++c) *del = *del && (is_id(c) || (*fields)[c].empty());
    return true;
  }

  void collect(const Key& key, bool del, const std::string& line) {
    KeyState& s = states[key];
    if (del)
      s = KeyState{true, {}};
    else if (implicit)
      s = KeyState{false, {line}};
    else
      s.records.push_back(line);
  }

  void add_lines(const Lines& lines) {
    for (const std::string& line : lines) {
      Lines f;
      bool del = false;
      if (classify(line, &f, &del)) collect(key_of(f), del, line);
    }
  }

  Expected finish(const std::vector<Lines>& parts) const {
    Expected e;
    e.outs.resize(parts.size());
    for (size_t p = 0; p < parts.size(); ++p)
      for (const std::string& line : parts[p]) {
        if (line.empty()) continue;
        Lines f = split_tabs(line);
        if (f.size() != (size_t)numFields) continue;
        auto it = states.find(key_of(f));
        if (it == states.end() || (!implicit && !it->second.deleted)) e.outs[p].push_back(line);
      }
    size_t next = 0;
    for (const auto& [key, s] : states) {
      std::string k = join_tabs(key);
      if (s.deleted && !purge) {
        e.xdel.push_back(k);
        e.del.push_back(k);
      }
      for (const std::string& rec : s.records) {
        if (implicit && !purge) e.del.push_back(k);
        next = (next + 1) % parts.size();
        e.outs[next].push_back(rec);
      }
    }
    return e;
  }
};

}  // namespace damo_test

#endif
