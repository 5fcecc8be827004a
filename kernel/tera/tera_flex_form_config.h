// Forms of the form evaluation: which fields a query typed into one input may
// cover, how much each weighs and which must be present.
//
// `TeraFlexConfig` is the form: a fixed list of fields (at most 64, so that
// masks of fields fit one 64-bit word), each with a weight and flags, plus the
// settings of the whole evaluation. `TeraFlexEvalConfig` binds a form to one
// scan graph and the node at which the evaluated query starts. Field numbers
// are the `originId` of the scan-graph edges that carry each field's results.
//
// Ownership: a form owns its field settings; an evaluation configuration owns
// nothing (form and graph are the caller's and must outlive it).
//
// Threads: a form is filled once by one thread and then only read, by any
// number of evaluations at once. An evaluation configuration belongs to one
// evaluator.
#ifndef TERA_FLEX_FORM_CONFIG_H
#define TERA_FLEX_FORM_CONFIG_H

#include <cstdint>

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_types.h"

class TeraScanGraph;
class ZodAttach;

// Fields of a form, and query parts of one evaluation, are bounded by the
// width of their masks.
constexpr int FLEX_MAX_FIELDS = 64;
constexpr int FLEX_MAX_PARTS = 64;

class TeraFlexConfig {
public:
    struct FieldConfig {
        int fieldWeight = -1;
        bool isMandatory = false;     // the record should have this field hit
        bool isAdditive = false;      // several hits of the field may add up
        bool queryMandatory = false;  // a missing mandatory field counts against the query too
        bool isSecondary = false;     // scored from its cache, not walked hit by hit
    };

    bool noDedup = false;       // every hit counts, even several of one field
    bool doCompletion = false;  // fields not hit may be completed through their cache
    int minQual = 0;
    int numFields = 0;
    int defWeight = 5;  // weight per non-blank character of an unexplained part
    FieldConfig* fieldConfig = nullptr;
    TeraEval::Model evalModel = TeraEval::MEAN;

    TeraFlexConfig() = default;
    ~TeraFlexConfig();
    TeraFlexConfig(const TeraFlexConfig&) = delete;
    TeraFlexConfig& operator=(const TeraFlexConfig&) = delete;

    // Only once: -1 when fields exist already, and for n outside 0..64.
    int set_num_fields(int n);
    // 0, or -1 for i outside 0..numFields-1.
    int set_field_weight(int i, int weight);
    int set_field_mandatory(int i, bool on);
    int set_field_additive(int i, bool on);
    int set_query_mandatory(int i, bool on);
    int set_field_secondary(int i, bool on);
    // -1 outside the range.
    int get_field_weight(int i) const;
    // False outside the range.
    bool get_field_mandatory(int i) const;
    bool get_field_additive(int i) const;
    bool get_query_mandatory(int i) const;
    bool get_field_secondary(int i) const;
    uint64_t get_additive_fields() const;

    // Stores the model of the name and answers it: UNKNOWN (-1) for a name
    // that names no model.
    int set_eval_model(const char* name);
    TeraEval::Model get_eval_model() const { return evalModel; }

    void set_min_qual(int q) { minQual = q; }
    void set_def_weight(int w) { defWeight = w; }
    void set_no_dedup(bool on) { noDedup = on; }
    void set_completion(bool on) { doCompletion = on; }
    int get_min_qual() const { return minQual; }
    int get_def_weight() const { return defWeight; }
    bool get_no_dedup() const { return noDedup; }
    bool do_completion() const { return doCompletion; }
    int get_num_fields() const { return numFields; }

private:
    FieldConfig* field(int i) const { return i >= 0 && i < numFields ? &fieldConfig[i] : nullptr; }
};

class TeraFlexEvalConfig {
public:
    const TeraFlexConfig* flexConfig = nullptr;
    const TeraScanGraph* inputGraph = nullptr;
    int numQueryParts = 0;
    int queryOffset = 0;        // graph node at which the evaluated query begins
    uint64_t reevalFields = 0;  // fields with a cache, re-evaluated from it

    // numQueryParts = node count - offset - 1, at most 64; 0 for an offset
    // outside the graph. reevalFields keeps its value.
    void init(const TeraFlexConfig* config, const TeraScanGraph* graph, int offset);
    void add_reeval_field(int field);

    // Non-blank characters (UTF-8 characters; neither the blank nor TAB..CR)
    // of query part i as typed, times the form's defWeight; 0 without
    // character positions, -1 for a part beyond the graph.
    int get_def_weight(int i) const;
    // The typed text of parts from..to-1, trimmed of blanks at both ends, in
    // memory of `at`; null without character positions.
    const char* get_query_string(int from, int to, ZodAttach* at) const;

    int get_field_weight(int i) const { return flexConfig->get_field_weight(i); }
    bool get_mandatory(int i) const { return flexConfig->get_field_mandatory(i); }
    bool get_query_mandatory(int i) const { return flexConfig->get_query_mandatory(i); }
    bool get_secondary(int i) const { return flexConfig->get_field_secondary(i); }
    int get_num_fields() const { return flexConfig->get_num_fields(); }
    TeraEval::Model get_eval_model() const { return flexConfig->get_eval_model(); }
    int get_min_qual() const { return flexConfig->get_min_qual(); }
    uint64_t get_additive_fields() const { return flexConfig->get_additive_fields(); }
    bool do_completion() const { return flexConfig->do_completion(); }
    const TeraFlexConfig* get_flex_config() const { return flexConfig; }
    const TeraScanGraph* get_graph() const { return inputGraph; }
    int get_offset() const { return queryOffset; }
    int get_num_query_parts() const { return numQueryParts; }
    uint64_t get_reeval_fields() const { return reevalFields; }
};

#endif
