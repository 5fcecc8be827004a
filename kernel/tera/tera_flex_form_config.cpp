// Forms of the form evaluation and their binding to one scan graph.
#include "kernel/tera/tera_flex_form_config.h"

#include <cstring>

#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"

TeraFlexConfig::~TeraFlexConfig() {
    delete[] fieldConfig;
}

int TeraFlexConfig::set_num_fields(int n) {
    if (numFields > 0 || fieldConfig != nullptr)
        return -1;
    // Field masks are one 64-bit word.
    if (n < 0 || n > FLEX_MAX_FIELDS)
        return -1;
    fieldConfig = new FieldConfig[n > 0 ? n : 1];
    numFields = n;
    return 0;
}

int TeraFlexConfig::set_field_weight(int i, int weight) {
    FieldConfig* f = field(i);
    if (f == nullptr)
        return -1;
    f->fieldWeight = weight;
    return 0;
}

int TeraFlexConfig::set_field_mandatory(int i, bool on) {
    FieldConfig* f = field(i);
    if (f == nullptr)
        return -1;
    f->isMandatory = on;
    return 0;
}

int TeraFlexConfig::set_field_additive(int i, bool on) {
    FieldConfig* f = field(i);
    if (f == nullptr)
        return -1;
    f->isAdditive = on;
    return 0;
}

int TeraFlexConfig::set_query_mandatory(int i, bool on) {
    FieldConfig* f = field(i);
    if (f == nullptr)
        return -1;
    f->queryMandatory = on;
    return 0;
}

int TeraFlexConfig::set_field_secondary(int i, bool on) {
    FieldConfig* f = field(i);
    if (f == nullptr)
        return -1;
    f->isSecondary = on;
    return 0;
}

int TeraFlexConfig::get_field_weight(int i) const {
    const FieldConfig* f = field(i);
    return f ? f->fieldWeight : -1;
}

bool TeraFlexConfig::get_field_mandatory(int i) const {
    const FieldConfig* f = field(i);
    return f && f->isMandatory;
}

bool TeraFlexConfig::get_field_additive(int i) const {
    const FieldConfig* f = field(i);
    return f && f->isAdditive;
}

bool TeraFlexConfig::get_query_mandatory(int i) const {
    const FieldConfig* f = field(i);
    return f && f->queryMandatory;
}

bool TeraFlexConfig::get_field_secondary(int i) const {
    const FieldConfig* f = field(i);
    return f && f->isSecondary;
}

uint64_t TeraFlexConfig::get_additive_fields() const {
    uint64_t mask = 0;
    for (int i = 0; i < numFields; ++i)
        if (fieldConfig[i].isAdditive)
            mask |= uint64_t{1} << i;
    return mask;
}

int TeraFlexConfig::set_eval_model(const char* name) {
    evalModel = TeraEval::get_model_enum(name);
    return evalModel;
}

// ---------------------------------------------------------------- evaluation

void TeraFlexEvalConfig::init(const TeraFlexConfig* config, const TeraScanGraph* graph, int offset) {
    flexConfig = config;
    inputGraph = graph;
    queryOffset = offset;
    int nodes = graph ? graph->get_num_nodes() : 0;
    if (offset < 0 || offset >= nodes)
        numQueryParts = 0;
    else
        numQueryParts = nodes - offset - 1 > FLEX_MAX_PARTS ? FLEX_MAX_PARTS : nodes - offset - 1;
}

void TeraFlexEvalConfig::add_reeval_field(int field) {
    if (field >= 0 && field < FLEX_MAX_FIELDS)
        reevalFields |= uint64_t{1} << field;
}

int TeraFlexEvalConfig::get_def_weight(int i) const {
    if (inputGraph == nullptr || i < 0)
        return -1;
    const TeraScanGraph::Node* a = inputGraph->get_node(queryOffset + i);
    const TeraScanGraph::Node* b = inputGraph->get_node(queryOffset + i + 1);
    if (a == nullptr || b == nullptr)
        return -1;
    const char* text = inputGraph->get_orig_query();
    if (!inputGraph->has_char_positions() || text == nullptr)
        return 0;
    long from = a->get_char_position();
    long to = b->get_char_position();
    long len = static_cast<long>(std::strlen(text));
    if (from < 0 || to < from || to > len)
        return 0;
    int chars = 0;
    for (long k = from; k < to; ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        // A UTF-8 character counts once, at its lead byte.
        if (c == ' ' || (c >= '\t' && c <= '\r') || (c & 0xC0) == 0x80)
            continue;
        ++chars;
    }
    return chars * flexConfig->get_def_weight();
}

const char* TeraFlexEvalConfig::get_query_string(int from, int to, ZodAttach* at) const {
    if (inputGraph == nullptr || at == nullptr)
        return nullptr;
    const char* part = inputGraph->get_orig_query_part(queryOffset + from, queryOffset + to, at);
    if (part == nullptr)
        return nullptr;
    const char* start = part;
    while (*start == ' ')
        ++start;
    size_t n = std::strlen(start);
    while (n > 0 && start[n - 1] == ' ')
        --n;
    if (start == part && start[n] == '\0')
        return part;
    return at->attach(start, static_cast<long>(n));
}
