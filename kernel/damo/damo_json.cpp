#include "kernel/damo/damo_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kernel/zod/zod_file.h"

// ------------------------------------------------------------ values

DamoJsonValue DamoJsonValue::boolean(bool b) {
  DamoJsonValue v;
  v.kind_ = BOOLEAN;
  v.b_ = b;
  return v;
}

DamoJsonValue DamoJsonValue::integer(int64_t i) {
  DamoJsonValue v;
  v.kind_ = NUMBER;
  v.form_ = INTEGER;
  v.i_ = i;
  return v;
}

DamoJsonValue DamoJsonValue::real(double d) {
  DamoJsonValue v;
  v.kind_ = NUMBER;
  v.form_ = REAL;
  v.d_ = d;
  return v;
}

DamoJsonValue DamoJsonValue::digits(std::string text) {
  DamoJsonValue v;
  v.kind_ = NUMBER;
  v.form_ = DIGITS;
  v.d_ = strtod(text.c_str(), nullptr);
  v.ref_ = std::make_shared<const std::string>(std::move(text));
  return v;
}

DamoJsonValue DamoJsonValue::string(std::string s) {
  DamoJsonValue v;
  v.kind_ = STRING;
  v.ref_ = std::make_shared<const std::string>(std::move(s));
  return v;
}

namespace {

uint32_t add_weight(uint32_t total, uint32_t w) { return total > UINT32_MAX - w ? UINT32_MAX : total + w; }

}  // namespace

DamoJsonValue DamoJsonValue::array(Array items) {
  DamoJsonValue v;
  v.kind_ = ARRAY;
  for (const DamoJsonValue& e : items) v.weight_ = add_weight(v.weight_, e.weight_);
  v.ref_ = std::make_shared<const Array>(std::move(items));
  return v;
}

DamoJsonValue DamoJsonValue::object(Object members) {
  auto before = [](const DamoJsonMember& a, const DamoJsonMember& b) { return a.key < b.key; };
  bool sorted = true;
  for (size_t i = 1; i < members.size() && sorted; ++i) sorted = members[i - 1].key < members[i].key;
  if (!sorted) {
    std::stable_sort(members.begin(), members.end(), before);
    // Of a run of equal keys the last one stays, as a later member replaces an earlier one.
    size_t out = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
    members.resize(out);
  }
  DamoJsonValue v;
  v.kind_ = OBJECT;
  for (const DamoJsonMember& m : members) v.weight_ = add_weight(v.weight_, m.value.weight_);
  v.ref_ = std::make_shared<const Object>(std::move(members));
  return v;
}

double DamoJsonValue::as_double() const {
  if (kind_ != NUMBER) return 0;
  return form_ == INTEGER ? (double)i_ : d_;
}

size_t DamoJsonValue::size() const {
  if (kind_ == ARRAY) return as_array().size();
  if (kind_ == OBJECT) return as_object().size();
  return 0;
}

const DamoJsonValue* DamoJsonValue::find(std::string_view key) const {
  if (kind_ != OBJECT) return nullptr;
  const Object& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const DamoJsonMember& m, std::string_view k) { return m.key < k; });
  return it != members.end() && it->key == key ? &it->value : nullptr;
}

bool DamoJsonValue::operator==(const DamoJsonValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case NUL:
      return true;
    case BOOLEAN:
      return b_ == other.b_;
    case NUMBER:
      if (form_ == INTEGER && other.form_ == INTEGER) return i_ == other.i_;
      if (form_ == DIGITS && other.form_ == DIGITS && as_string() == other.as_string()) return true;
      return as_double() == other.as_double();
    case STRING:
      return ref_ == other.ref_ || as_string() == other.as_string();
    case ARRAY:
      return ref_ == other.ref_ || as_array() == other.as_array();
    case OBJECT: {
      if (ref_ == other.ref_) return true;
      const Object& a = as_object();
      const Object& b = other.as_object();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
      return true;
    }
  }
  return false;
}

// ------------------------------------------------------------ writer

void damo_json_write_real(double d, std::string* out) {
  if (!std::isfinite(d)) {
    out->append("null");
    return;
  }
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, (size_t)(r.ptr - buf));
  if (s[0] == '-') {
    out->push_back('-');
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits.push_back(s[i]);
  int exp = atoi(std::string(s.substr(e + 1)).c_str());
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out->append("0.");
      out->append((size_t)(-exp - 1), '0');
      out->append(digits);
    } else {
      size_t whole = (size_t)exp + 1;
      if (digits.size() <= whole) {
        out->append(digits);
        out->append(whole - digits.size(), '0');
        out->append(".0");
      } else {
        out->append(digits, 0, whole);
        out->push_back('.');
        out->append(digits, whole, std::string::npos);
      }
    }
    return;
  }
  out->push_back(digits[0]);
  if (digits.size() > 1) {
    out->push_back('.');
    out->append(digits, 1, std::string::npos);
  }
  char ebuf[16];
  snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  out->append(ebuf);
}

void damo_json_write_string(std::string_view s, std::string* out) {
  static const char HEX[] = "0123456789abcdef";
  out->push_back('"');
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(s.data() + plain, i - plain);
    plain = i + 1;
    out->push_back('\\');
    switch (c) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '\b': out->push_back('b'); break;
      case '\f': out->push_back('f'); break;
      case '\n': out->push_back('n'); break;
      case '\r': out->push_back('r'); break;
      case '\t': out->push_back('t'); break;
      default:
        out->append("u00");
        out->push_back(HEX[c >> 4]);
        out->push_back(HEX[c & 15]);
    }
  }
  out->append(s.data() + plain, s.size() - plain);
  out->push_back('"');
}

void DamoJsonValue::write(std::string* out) const {
  switch (kind_) {
    case NUL:
      out->append("null");
      return;
    case BOOLEAN:
      out->append(b_ ? "true" : "false");
      return;
    case NUMBER:
      if (form_ == INTEGER) {
        char buf[24];
        std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, i_);
        out->append(buf, (size_t)(r.ptr - buf));
      } else if (form_ == DIGITS) {
        out->append(as_string());
      } else {
        damo_json_write_real(d_, out);
      }
      return;
    case STRING:
      damo_json_write_string(as_string(), out);
      return;
    case ARRAY: {
      out->push_back('[');
      bool first = true;
      for (const DamoJsonValue& v : as_array()) {
        if (!first) out->push_back(',');
        first = false;
        v.write(out);
      }
      out->push_back(']');
      return;
    }
    case OBJECT: {
      out->push_back('{');
      bool first = true;
      for (const DamoJsonMember& m : as_object()) {
        if (!first) out->push_back(',');
        first = false;
        damo_json_write_string(m.key, out);
        out->push_back(':');
        m.value.write(out);
      }
      out->push_back('}');
      return;
    }
  }
}

// ------------------------------------------------------------ parser

namespace {

// Builds our values from nlohmann's SAX events; the containers being built
// live on an explicit stack, so no recursion follows the document's depth.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  explicit JsonBuilder(int max_depth) : maxDepth(max_depth) {}

  bool null() override { return put(DamoJsonValue()); }
  bool boolean(bool b) override { return put(DamoJsonValue::boolean(b)); }
  bool number_integer(number_integer_t i) override { return put(DamoJsonValue::integer(i)); }
  bool number_unsigned(number_unsigned_t u) override {
    if (u <= (number_unsigned_t)INT64_MAX) return put(DamoJsonValue::integer((int64_t)u));
    return put(DamoJsonValue::digits(std::to_string(u)));
  }
  bool number_float(number_float_t d, const string_t& text) override {
    // An integer too long for 64 bits arrives here; its digits are kept.
    if (text.find_first_of(".eE") == std::string::npos) return put(DamoJsonValue::digits(text));
    return put(DamoJsonValue::real(d));
  }
  bool string(string_t& s) override { return put(DamoJsonValue::string(std::move(s))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    stack.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame& f = stack.back();
    DamoJsonValue v = DamoJsonValue::object(std::move(f.members));
    stack.pop_back();
    return put(std::move(v));
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override {
    Frame& f = stack.back();
    DamoJsonValue v = DamoJsonValue::array(std::move(f.items));
    stack.pop_back();
    return put(std::move(v));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    return refuse(ex.what());
  }

  DamoJsonValue root;
  std::string error;

private:
  struct Frame {
    bool isObject;
    DamoJsonValue::Array items;
    DamoJsonValue::Object members;
    std::string key;
  };

  bool put(DamoJsonValue v) {
    if (stack.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& f = stack.back();
    if (f.isObject)
      f.members.push_back({std::move(f.key), std::move(v)});
    else
      f.items.push_back(std::move(v));
    return true;
  }
  bool open(bool is_object) {
    if ((int)stack.size() >= maxDepth) return refuse("document nested too deeply");
    stack.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }
  bool refuse(const char* why) {
    if (error.empty()) error = why;
    return false;
  }

  int maxDepth;
  std::vector<Frame> stack;
};

}  // namespace

int damo_json_parse(const char* text, size_t len, DamoJsonValue* out, std::string* error, int max_depth) {
  JsonBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, text + len, &builder);
  } catch (const std::exception& ex) {
    if (builder.error.empty()) builder.error = ex.what();
  }
  if (!ok) {
    if (error) *error = builder.error.empty() ? "invalid JSON" : builder.error;
    return -1;
  }
  *out = std::move(builder.root);
  return 0;
}

int damo_json_parse_file(const char* file, DamoJsonValue* out, std::string* error, int max_depth) {
  FILE* f = file ? ZodFile::open(file, "rb") : nullptr;
  if (f == nullptr) {
    if (error) *error = std::string("cannot open ") + (file ? file : "(null)");
    return -1;
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    if (error) *error = std::string("cannot read ") + file;
    return -1;
  }
  return damo_json_parse(text.data(), text.size(), out, error, max_depth);
}
