// The flag-string grammar of FLAGS fields and queries.
//
// A flag string is a list of groups separated by '&'; a group is
// "label=value", "label=v1,v2,..." (an OR list of one label) or a bare
// value; a label, or a bare value, may carry a "domain:" prefix. A backslash
// makes the next '&', '=', ',' or ':' ordinary and stays in the pieces.
// A leading '~' negates a value. With fixed label positions group i belongs
// to the i-th configured label and may omit "label=".
//
// `FlagsDecompose` splits and checks a string and hands every value to the
// operations of its two variants:
//   - `FlagsDecomposeBuild` enters every flag into a build's `FlagStats` and
//     collects the record's flags into one sorted `FlagRef` list; a value of
//     a numeric label is entered as the set bits ("B00", "B01", ...) of
//     value + 1.
//   - `FlagsDecomposeRecall` turns a query into a `FlagsRecall` of
//     `FlagsLabel`s of `FlagsValue`s, each value with its flag id from the
//     method's flag-name index, or a number, a comparison and, for a range,
//     a link to the range's other end.
//
// A numeric value + 1 must fit an int: values above 2147483646 (and any
// that do not fit 32 bits) invalidate a build string and count as invalid
// values in a query; they are never wrapped.
//
// Ownership: every string a parser makes lives in its own `memAt` and dies
// with the parser. The `FlagRef` list of the build parser belongs to the
// caller once taken (`get_flags_list`). The `FlagsRecall` of the recall
// parser, with its labels and values, belongs to the parser; a caller that
// keeps a query copies it (the copies may share the parser's strings, see
// the copy constructors) and deletes the copies before the parser.
//
// Threads: a parser belongs to the thread that made it and holds no locks.
// The build parser writes the build's `FlagStats` and the method's highest
// bits; the recall parser only reads the method.
#ifndef DIME_FLAGS_GRAMMAR_H
#define DIME_FLAGS_GRAMMAR_H

#include <cstdint>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"

class DimeFlagsMethod;
class FlagRef;
class FlagStats;
class TeraIndex;
class ZodReporter;
template <class V>
class StrAvlTree;

// One parsed query value; a numeric range keeps its first end behind the
// second (`rangeValue`). Strings are not owned (see the copy constructor).
class FlagsValue {
public:
  enum FlagRelation {
    NOT_NUMERIC = 0,
    NUMERIC_EQUAL = 1,
    NUMERIC_NOT_EQUAL = 2,
    NUMERIC_GREATER_EQUAL = 3,
    NUMERIC_SMALLER = 4,
  };
  // How a range's two ends combine.
  enum RangeOp {
    UNION = 0,
    INTERSECT = 1,
  };

  char* valStr = nullptr;
  int valNum = -1;                    // number + 1 (0 for a negative number); -1: not numeric
  char* flagStr = nullptr;            // the flag name looked up
  int valID = -1;                     // flag id, ~id when negated; numeric: the label's "B00" id
  FlagRelation cmpType = NOT_NUMERIC;
  FlagsValue* rangeValue = nullptr;   // owned chain
  RangeOp rangeOperation = INTERSECT;

  FlagsValue() = default;
  // Copies the other value and its whole range chain; with an owner the
  // strings are copied into it, without one they are shared.
  FlagsValue(const FlagsValue& other, ZodAttach* at);
  // Deletes the range chain.
  ~FlagsValue();
  FlagsValue(const FlagsValue&) = delete;
  FlagsValue& operator=(const FlagsValue&) = delete;
};

// One parsed query group: a label with its values (owned).
class FlagsLabel {
public:
  char* labelName = nullptr;          // null for a group without label
  int numValues = 0;
  DynArray<FlagsValue const*> flagValues{4};
  int numericIdx = -1;                // index in the numeric labels; -1: not numeric
  int maxBit = 0;                     // highest bit of a numeric label

  FlagsLabel() = default;
  // Copies the other label and all its values (with their chains); with an
  // owner the strings are copied into it, without one they are shared.
  FlagsLabel(const FlagsLabel& other, ZodAttach* at);
  ~FlagsLabel();
  FlagsLabel(const FlagsLabel&) = delete;
  FlagsLabel& operator=(const FlagsLabel&) = delete;

  // Takes ownership of the value. 0, or -1 (the value deleted) when the
  // array cannot grow.
  int add_value(const FlagsValue* value);
};

// A parsed query: its labels (owned) and the number of values that named no
// known flag.
class FlagsRecall {
public:
  int numLabels = 0;
  DynArray<FlagsLabel const*> flagLabels{4};
  int numInvalid = 0;

  FlagsRecall() = default;
  // Copies the labels as FlagsLabel's copy constructor does.
  FlagsRecall(const FlagsRecall& other, ZodAttach* at);
  ~FlagsRecall();
  FlagsRecall(const FlagsRecall&) = delete;
  FlagsRecall& operator=(const FlagsRecall&) = delete;

  // Takes ownership of the label. 0, or -1 (the label deleted) when the
  // array cannot grow.
  int add_label(const FlagsLabel* label);
};

// The parser of the grammar; the variants decide what a value becomes.
class FlagsDecompose {
public:
  FlagsDecompose(bool skip_empty, int num_pos, const char* const* label_names,
                 const TeraIndex* numeric_labels, int* max_bit);
  FlagsDecompose(const FlagsDecompose&) = delete;
  FlagsDecompose& operator=(const FlagsDecompose&) = delete;

  // Parses `string` (null reads as empty); the number of flags stored, or -1
  // (reported) when the string is invalid. What was stored before a failure
  // stays stored.
  int decompose_string(const char* string, ZodReporter* rep);

  int get_num_labels() const { return numLabels; }
  const char* get_orig_string() const { return origString; }
  int* get_max_bit() const { return maxBit; }
  void set_skip_empty(bool skip) { skipEmpty = skip; }

  // ---- what the variants do with the parsed pieces
  // Whether a numeric label's value is entered as the bits of value + 1.
  virtual bool do_decompose_numeric() = 0;
  // A numeric label's highest bit grew to `highest`. 0, or -1.
  virtual int store_numeric_value(const char* domain, const char* label, int highest) = 0;
  // One value; the number of flags stored (0 or 1), or -1.
  virtual int store_flag(const char* domain, const char* label, const char* value, int neg,
                         ZodReporter* rep) = 0;
  // An OR list of `num_values` values on a numeric label begins. 0, or -1.
  virtual int open_numeric_range(int num_values, ZodReporter* rep) = 0;
  // The configured domain of a label, or null.
  virtual const char* get_config_domain_string(const char* label) = 0;
  virtual int initialize_label(const char* label, int64_t numeric_idx) = 0;
  virtual int finalize_label() = 0;
  // Declared last: the operations above keep the first slots.
  virtual ~FlagsDecompose();

protected:
  bool skipEmpty;                     // groups with an empty value part yield nothing
  int numPos;                         // fixed label positions; 0: labels are not positional
  const char* const* labelNames;      // configured labels by position
  const TeraIndex* numericLabels;     // sorted numeric labels; may be null
  int* maxBit;                        // per numeric index its highest bit (the method's)
  ZodAttach memAt;                    // copies made while parsing
  const char* origString = nullptr;
  bool isEmpty = false;
  int numFlags = 0;
  int numLabels = 0;
  int labelPos = 0;
  int64_t numericIdx = -1;
  int numValues = 0;
  int valuePos = 0;
  const char* domainString = nullptr;
  char* labelString = nullptr;
  char* valueString = nullptr;
  char** singleValues = nullptr;

  // The index of `label` in the numeric labels, -1 when it is not numeric.
  int64_t numeric_index(const char* label) const;

private:
  int decompose_group(char* group, ZodReporter* rep);
  int split_label(ZodReporter* rep);
  int split_value_domain(ZodReporter* rep);
  int decompose_values(ZodReporter* rep);
  int decompose_numeric(ZodReporter* rep);
  // Prints a message line about `arg` and the line naming the whole string; -1.
  int refuse(ZodReporter* rep, const char* format, const char* arg);
};

// The build side: enters the flags of one record into a build's registry.
class FlagsDecomposeBuild : public FlagsDecompose {
public:
  // With fixed positions `numPos` = num_labels and empty groups are kept,
  // else labels are free and empty groups skipped. `config_domains` maps a
  // label as written to its configured domain; may be null.
  FlagsDecomposeBuild(FlagStats* stats, int fixed_pos, int num_labels,
                      const char* const* label_names, StrAvlTree<char*>* config_domains,
                      const TeraIndex* numeric_labels, int* max_bit);
  ~FlagsDecomposeBuild() override;

  // The record's flags, descending by (domain, label, value). The caller
  // takes the list over and the parser forgets it; a list never taken is
  // deleted with the parser.
  FlagRef* get_flags_list();

  bool do_decompose_numeric() override { return true; }
  int store_numeric_value(const char* domain, const char* label, int highest) override;
  int store_flag(const char* domain, const char* label, const char* value, int neg,
                 ZodReporter* rep) override;
  int open_numeric_range(int num_values, ZodReporter* rep) override;
  const char* get_config_domain_string(const char* label) override;
  int initialize_label(const char*, int64_t) override { return 0; }
  int finalize_label() override { return 0; }

private:
  FlagStats* flagStats;
  FlagRef* flagsList = nullptr;
  StrAvlTree<char*>* configDomains;
};

// The query side: a query, a count request or an added record as labels
// with looked-up values.
class FlagsDecomposeRecall : public FlagsDecompose {
public:
  // Where a numeric OR list stands.
  enum NumericRange {
    SINGLE = 0,   // not in a range
    OPENING = 1,  // the next value is the lower end
    CLOSING = 2,  // the lower end is held in `openRange`
  };

  // `skip_empty`: labels that end without values are dropped (with fixed
  // positions, empty groups are still parsed); `report_invalid`: unknown
  // flags are printed.
  FlagsDecomposeRecall(const DimeFlagsMethod* method, bool skip_empty, bool report_invalid);
  ~FlagsDecomposeRecall() override;

  FlagsRecall* get_flags_list() { return &flagsList; }

  bool do_decompose_numeric() override { return false; }
  int store_numeric_value(const char*, const char*, int) override { return -1; }
  int store_flag(const char* domain, const char* label, const char* value, int neg,
                 ZodReporter* rep) override;
  int open_numeric_range(int num_values, ZodReporter* rep) override;
  const char* get_config_domain_string(const char*) override { return nullptr; }
  int initialize_label(const char* label, int64_t numeric_idx) override;
  int finalize_label() override;

private:
  // The recall's own copies (values and flag names), apart from the
  // per-string scratch of the base.
  ZodAttach memAt;
  FlagsRecall flagsList;
  const DimeFlagsMethod* flagsMethod;
  bool reportInvalid;
  // Its own: a label that ends without values is dropped (the base's flag
  // is off with fixed positions).
  bool skipEmpty;
  FlagsLabel* labelStruct = nullptr;
  NumericRange numericRange = SINGLE;
  FlagsValue* openRange = nullptr;
  bool numericNegated = false;

  int store_plain(const char* label, const char* value, int neg, ZodReporter* rep);
  int store_numeric(const char* label, const char* value, int neg, ZodReporter* rep);
  int close_open_range();
  int invalid_value(const char* flag_str, ZodReporter* rep);
  char* make_flag_str(const char* label, const char* value);
};

#endif
