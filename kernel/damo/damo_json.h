// JSON values of data preparation: the documents that the JSON readers and
// the structure discovery walk, and that JMESPath expressions select from.
//
// A value is null, a boolean, a number, a string, an array or an object.
// Objects keep their members sorted by key (byte order) with unique keys
// (a later duplicate replaces an earlier one), so an object written as text
// lists its members in key order. Numbers keep their exact form: integers
// that fit 64 signed bits as integers, other integers (and reals beyond the
// range of a double) as the digits of the source, so an identifier of 20
// digits is written back as it came; every other number is a double.
//
// Values are immutable once built and cheap to copy: strings, arrays and
// objects are shared between copies.
//
// Parsing goes through nlohmann's SAX interface; documents nest at most
// DAMO_JSON_MAX_DEPTH arrays and objects deep (deeper ones are refused).
//
// Threads: a value may be read by many threads at once; copies share parts
// with counted references, so no locks are needed.
#ifndef DAMO_JSON_H
#define DAMO_JSON_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct DamoJsonMember;

// Deepest nesting of arrays and objects a parsed document may have.
constexpr int DAMO_JSON_MAX_DEPTH = 1024;

class DamoJsonValue {
public:
  enum Kind : unsigned char { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
  // How a number is held.
  enum NumForm : unsigned char {
    INTEGER,  // 64-bit signed integer
    REAL,     // double
    DIGITS,   // the source's text (an integer beyond 64 bits, a real beyond a double)
  };
  using Array = std::vector<DamoJsonValue>;
  // Sorted by key, keys unique.
  using Object = std::vector<DamoJsonMember>;

  DamoJsonValue() : kind_(NUL), form_(INTEGER), weight_(1), i_(0) {}  // null

  static DamoJsonValue boolean(bool b);
  static DamoJsonValue integer(int64_t i);
  static DamoJsonValue real(double d);
  // `text` must be a JSON number.
  static DamoJsonValue digits(std::string text);
  static DamoJsonValue string(std::string s);
  static DamoJsonValue array(Array items);
  // Sorts the members; of equal keys the last one stays.
  static DamoJsonValue object(Object members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == NUL; }
  bool is_bool() const { return kind_ == BOOLEAN; }
  bool is_number() const { return kind_ == NUMBER; }
  bool is_string() const { return kind_ == STRING; }
  bool is_array() const { return kind_ == ARRAY; }
  bool is_object() const { return kind_ == OBJECT; }

  // Requires: is_bool().
  bool as_bool() const { return b_; }
  // Requires: is_number().
  NumForm num_form() const { return form_; }
  // Requires: num_form() == INTEGER.
  int64_t as_int() const { return i_; }
  // Any number (DIGITS: the nearest double, possibly infinite); 0 for others.
  double as_double() const;
  // STRING: the string; a DIGITS number: its text. Requires one of them.
  const std::string& as_string() const { return *static_cast<const std::string*>(ref_.get()); }
  // Requires: is_array() / is_object().
  const Array& as_array() const { return *static_cast<const Array*>(ref_.get()); }
  const Object& as_object() const { return *static_cast<const Object*>(ref_.get()); }

  // Elements of an array or members of an object; 0 for other values.
  size_t size() const;
  // Values in the tree of this one, itself included (saturating): what
  // writing or comparing it costs, however much of it is shared.
  uint32_t weight() const { return weight_; }
  // The member `key` of an object; null when there is none or this is no object.
  const DamoJsonValue* find(std::string_view key) const;

  // JSON equality: numbers by value, objects by their member sets.
  bool operator==(const DamoJsonValue& other) const;
  bool operator!=(const DamoJsonValue& other) const { return !(*this == other); }

  // Appends the value as compact JSON text (no blanks, members in key
  // order, non-ASCII bytes as they are, control characters escaped).
  void write(std::string* out) const;
  std::string to_json() const {
    std::string s;
    write(&s);
    return s;
  }

private:
  Kind kind_;
  NumForm form_;
  uint32_t weight_;
  union {
    bool b_;
    int64_t i_;
    double d_;
  };
  // std::string for STRING and DIGITS, Array, Object.
  std::shared_ptr<const void> ref_;
};

struct DamoJsonMember {
  std::string key;
  DamoJsonValue value;
};

// Appends `d` as JSON text in its shortest exact form, with ".0" for an
// integral value and an exponent from 1e16 or below 1e-4 ("1e+16"); a
// value that is not finite is written as null.
void damo_json_write_real(double d, std::string* out);
// Appends `s` as a JSON string with quotes.
void damo_json_write_string(std::string_view s, std::string* out);

// Parses one JSON document (nothing but blanks may follow it) into *out:
// 0, or -1 with the reason in *error (when given). A document nested
// deeper than `max_depth` arrays and objects is refused.
int damo_json_parse(const char* text, size_t len, DamoJsonValue* out, std::string* error,
                    int max_depth = DAMO_JSON_MAX_DEPTH);
// The same for a whole file: -1 also when it cannot be read.
int damo_json_parse_file(const char* file, DamoJsonValue* out, std::string* error,
                         int max_depth = DAMO_JSON_MAX_DEPTH);

#endif
