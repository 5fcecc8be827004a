#include "kernel/dare/dare_tolve_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "kernel/dare/dare_tolve.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"

// ---------------------------------------------------------------- libxml2 side

namespace {

// The structured handler's error argument became const in libxml2 2.12.
#if LIBXML_VERSION >= 21200
typedef const xmlError* XmlErrorArg;
#else
typedef xmlError* XmlErrorArg;
#endif

// Where libxml2's messages of one parse go; null reporter: nowhere.
struct XmlMessages {
    ZodReporter* reporter;
    const char* fileName;
    int shown;
};

// A broken file can make libxml2 report many errors; a few say enough.
constexpr int MAX_XML_MESSAGES = 5;

void show_xml_message(XmlMessages* sink, XmlErrorArg err) {
    if (sink == nullptr || err == nullptr || sink->reporter == nullptr)
        return;
    if (err->level < XML_ERR_ERROR || sink->shown >= MAX_XML_MESSAGES)
        return;
    sink->shown++;
    const char* msg = err->message ? err->message : "";
    size_t len = strlen(msg);
    while (len > 0 && (msg[len - 1] == '\n' || msg[len - 1] == '\r'))
        len--;
    ZodReporter::printf(sink->reporter, "%s:%d: %.*s\n", err->file ? err->file : sink->fileName,
                        err->line, (int)len, msg);
}

// Parser messages arrive with the parser context as user data.
void parser_message(void* user_data, XmlErrorArg err) {
    xmlParserCtxt* ctxt = static_cast<xmlParserCtxt*>(user_data);
    show_xml_message(ctxt ? static_cast<XmlMessages*>(ctxt->_private) : nullptr, err);
}

void xpath_message(void* user_data, XmlErrorArg err) {
    show_xml_message(static_cast<XmlMessages*>(user_data), err);
}

void discard_generic(void*, const char*, ...) {}

// libxml2 has a few messages that bypass the per-context handlers (tree and
// encoding errors, XPath stack notes). For the length of one parse this
// thread sends them to the parse's sink; the thread's previous handlers come
// back at the end, so nothing is left installed.
class ThreadXmlHandlers {
public:
    explicit ThreadXmlHandlers(XmlMessages* sink)
        : savedStructured(xmlStructuredError), savedStructuredCtx(xmlStructuredErrorContext),
          savedGeneric(xmlGenericError), savedGenericCtx(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(sink, xpath_message);
        xmlSetGenericErrorFunc(nullptr, discard_generic);
    }
    ~ThreadXmlHandlers() {
        xmlSetStructuredErrorFunc(savedStructuredCtx, savedStructured);
        xmlSetGenericErrorFunc(savedGenericCtx, savedGeneric);
    }
    ThreadXmlHandlers(const ThreadXmlHandlers&) = delete;
    ThreadXmlHandlers& operator=(const ThreadXmlHandlers&) = delete;

private:
    xmlStructuredErrorFunc savedStructured;
    void* savedStructuredCtx;
    xmlGenericErrorFunc savedGeneric;
    void* savedGenericCtx;
};

void init_libxml() {
    static const bool done = [] {
        xmlInitParser();
        return true;
    }();
    (void)done;
}

// A plain regular file; no URLs, no "-" for standard input, no devices or
// pipes that could block the loading thread. -1 when it cannot be opened.
int open_rule_file(const char* file_name) {
    if (file_name == nullptr || *file_name == 0)
        return -1;
    int fd = open(file_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// No XML_PARSE_NOENT, DTDLOAD, DTDATTR or HUGE: entities stay references,
// no external subset is fetched and libxml2's size and depth limits hold.
constexpr int RULE_FILE_OPTIONS = XML_PARSE_NONET;

struct XPathObjectFree {
    void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};
typedef std::unique_ptr<xmlXPathObject, XPathObjectFree> XPathObject;

// One parse of a rule file with its XPath context, both freed at its end.
class XmlRuleFile {
public:
    XmlRuleFile(const char* file_name, ZodReporter* rep)
        : fileName(file_name ? file_name : ""), reporter(rep), sink{rep, fileName, 0},
          handlers(ready(&sink)) {}
    ~XmlRuleFile() {
        if (xpathCtx)
            xmlXPathFreeContext(xpathCtx);
        if (xmlDocument)
            xmlFreeDoc(xmlDocument);
    }
    XmlRuleFile(const XmlRuleFile&) = delete;
    XmlRuleFile& operator=(const XmlRuleFile&) = delete;

    // Parses the file and makes the XPath context; false after the matching
    // error line.
    bool load() {
        xmlDocument = read_document();
        if (xmlDocument == nullptr) {
            ZodReporter::printf(reporter, "ERROR: Unable to parse XML file \"%s\"\n", fileName);
            return false;
        }
        xpathCtx = xmlXPathNewContext(xmlDocument);
        if (xpathCtx == nullptr) {
            ZodReporter::printf(reporter,
                                "ERROR: Unable to create XPath context for XML file \"%s\"\n",
                                fileName);
            return false;
        }
        xpathCtx->error = xpath_message;
        xpathCtx->userData = &sink;
        return true;
    }

    xmlXPathContext* xpath() const { return xpathCtx; }
    const char* file_name() const { return fileName; }
    void eval_failed() const {
        ZodReporter::printf(reporter,
                            "ERROR: Unable to evaluate XPath expression for XML file \"%s\"\n",
                            fileName);
    }

private:
    // libxml2 is set up before this thread's handlers are touched.
    static XmlMessages* ready(XmlMessages* sink) {
        init_libxml();
        return sink;
    }

    xmlDoc* read_document() {
        int fd = open_rule_file(fileName);
        if (fd < 0)
            return nullptr;
        xmlParserCtxt* ctxt = xmlNewParserCtxt();
        if (ctxt == nullptr) {
            close(fd);
            return nullptr;
        }
        // The handler belongs to this context only.
        ctxt->_private = &sink;
        ctxt->sax->serror = parser_message;
        xmlDoc* doc = xmlCtxtReadFd(ctxt, fd, fileName, nullptr, RULE_FILE_OPTIONS);
        xmlFreeParserCtxt(ctxt);
        close(fd);
        return doc;
    }

    const char* fileName;
    ZodReporter* reporter;  // null: error lines and libxml2's messages are dropped
    XmlMessages sink;
    ThreadXmlHandlers handlers;
    xmlDoc* xmlDocument = nullptr;
    xmlXPathContext* xpathCtx = nullptr;
};

// Evaluates `xpath_expr` at the context node; *num_nodes is the number of
// nodes found, 0 when the evaluation failed (null answer) or found none.
XPathObject xml_get_nodes(xmlXPathContext* xpath_ctx, const char* xpath_expr, int* num_nodes) {
    XPathObject obj(xmlXPathEval(reinterpret_cast<const xmlChar*>(xpath_expr), xpath_ctx));
    *num_nodes = obj && obj->type == XPATH_NODESET && obj->nodesetval ? obj->nodesetval->nodeNr : 0;
    return obj;
}

xmlNode* node_at(const XPathObject& obj, int i) { return obj->nodesetval->nodeTab[i]; }

bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns == nullptr &&
           strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text of the text and CDATA nodes below `node` in document order.
// Entity references are not followed: no entity contributes text, so none
// can blow up what is read.
std::string node_text(const xmlNode* node) {
    std::string text;
    const xmlNode* at = node->children;
    while (at) {
        if ((at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) && at->content)
            text += reinterpret_cast<const char*>(at->content);
        if (at->type == XML_ELEMENT_NODE && at->children) {
            at = at->children;
            continue;
        }
        while (at && at != node && at->next == nullptr)
            at = at->parent;
        at = at && at != node ? at->next : nullptr;
    }
    return text;
}

// An attribute of the element itself (no namespace), as written: defaults
// of a document type are not consulted. Empty when absent.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE)
        return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (a->ns == nullptr && strcmp(reinterpret_cast<const char*>(a->name), name) == 0)
            return node_text(reinterpret_cast<const xmlNode*>(a));
    }
    return std::nullopt;
}

std::string attribute_or_empty(const xmlNode* node, const char* name) {
    return attribute(node, name).value_or(std::string());
}

// The string value of the first text node of the child elements `name` of
// the context node; empty when there is none.
std::string child_text(xmlXPathContext* xpath_ctx, const char* name) {
    std::string expr = std::string(name) + "/text()";
    int n = 0;
    XPathObject obj = xml_get_nodes(xpath_ctx, expr.c_str(), &n);
    if (n == 0)
        return std::string();
    const xmlNode* t = node_at(obj, 0);
    return t->content ? reinterpret_cast<const char*>(t->content) : std::string();
}

// The first child element `name` of the context node, or null.
xmlNode* first_child(xmlXPathContext* xpath_ctx, const char* name) {
    int n = 0;
    XPathObject obj = xml_get_nodes(xpath_ctx, name, &n);
    return n > 0 ? node_at(obj, 0) : nullptr;
}

// A decimal integer at the start of the text: blanks skipped, an optional
// sign, digits up to the first other character; 0 without digits. Values
// beyond the int range stop at its ends.
int read_int(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value <= (long long)INT_MAX + 1)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        value = -value;
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : (int)value;
}

// An XPath number truncated towards zero; absent, not a number or outside
// the int range reads as INT_MIN.
int read_number(const xmlNode* node) {
    if (node == nullptr)
        return INT_MIN;
    std::string text = node_text(node);
    double d = xmlXPathCastStringToNumber(reinterpret_cast<const xmlChar*>(text.c_str()));
    if (std::isnan(d))
        return INT_MIN;
    d = std::trunc(d);
    return d < (double)INT_MIN || d > (double)INT_MAX ? INT_MIN : (int)d;
}

int child_number(xmlXPathContext* xpath_ctx, const char* name) {
    return read_number(first_child(xpath_ctx, name));
}

// A caller's lookup; a missing getter knows no name.
int look_up(const DareTolveConfig::IndexGetter& getter, const std::string& name) {
    return getter ? getter(name.c_str()) : -1;
}

// Restores the XPath context node when a nested read returns.
class ContextNode {
public:
    ContextNode(xmlXPathContext* xpath_ctx, xmlNode* node) : ctx(xpath_ctx), saved(xpath_ctx->node) {
        ctx->node = node;
    }
    ~ContextNode() { ctx->node = saved; }
    ContextNode(const ContextNode&) = delete;
    ContextNode& operator=(const ContextNode&) = delete;

private:
    xmlXPathContext* ctx;
    xmlNode* saved;
};

}  // namespace

// ---------------------------------------------------------------- the rule set

struct DareTolveConfig::Made {
    Made* next;
    void* object;
    void (*destruct)(void*);
};

DareTolveConfig::DareTolveConfig() : refCount(1), numRules(0), ruleArray(nullptr), madeList(nullptr) {}

DareTolveConfig::~DareTolveConfig() {
    for (int i = 0; i < numRules; i++)
        delete ruleArray[i];
    delete[] ruleArray;
    // Newest first: a compound goes before its parts.
    for (Made* m = madeList; m; m = m->next)
        m->destruct(m->object);
    madeList = nullptr;
    memAt.release();
}

template <class T, class... Args>
T* DareTolveConfig::make(Args&&... args) {
    Made* m = static_cast<Made*>(memAt.alloc(sizeof(Made)));
    T* obj = new (memAt.alloc(sizeof(T))) T(std::forward<Args>(args)...);
    *m = Made{madeList, obj, [](void* p) { static_cast<T*>(p)->~T(); }};
    madeList = m;
    return obj;
}

const DareTolveRule* DareTolveConfig::get_start_rule() const {
    return numRules > 0 ? ruleArray[0] : nullptr;
}

void DareTolveConfig::ref() { refCount++; }

void DareTolveConfig::destroy() {
    assert(refCount > 0);
    if (--refCount <= 0)
        delete this;
}

namespace {

// Owns a rule set under construction; a failed read drops it.
struct ConfigDrop {
    void operator()(DareTolveConfig* config) const { config->destroy(); }
};
typedef std::unique_ptr<DareTolveConfig, ConfigDrop> ConfigHold;

}  // namespace

// ---------------------------------------------------------------- current layout

class DareTolveConfig::Parser {
public:
    int dedupFieldId;
    StrAvlTree<DareTolveFilter*> filterDefinitions;
    StrAvlTree<DareTolveRule*> ruleDefinitions;

    explicit Parser(int dedup_field_id) : dedupFieldId(dedup_field_id), filterDefinitions(nullptr),
                                          ruleDefinitions(nullptr) {}

    // True for a root "LVConfiguration" whose zdversion is "90.0".
    static bool check_version(const char* config_file, ZodReporter* rep);
    DareTolveConfig* parse_config(const char* config_file, const IndexGetter& get_field_id,
                                  ZodReporter* rep);
    // The filter at the context node (a "filter" element); null for an
    // unknown class. `filter_no` is the position of its top-level filter.
    DareTolveFilter* parse_filter(int filter_no, xmlXPathContext* xpath_ctx,
                                  const IndexGetter& get_field_id, DareTolveConfig* config,
                                  ZodReporter* rep);
    // The acceptor at the context node (an "acceptance" element); null for
    // an unknown class.
    DareTolveAcceptor* parse_acceptor(int rule_no, xmlXPathContext* xpath_ctx,
                                      const IndexGetter& get_field_id, DareTolveConfig* config,
                                      ZodReporter* rep);
    // The rule at the context node; `next` follows it in the document.
    DareTolveRule* parse_rule(int rule_no, xmlXPathContext* xpath_ctx,
                              const IndexGetter& get_field_id, const DareTolveRule* next,
                              DareTolveConfig* config, ZodReporter* rep);
    DareTolveRule::Instruction parse_instruction(const std::string& text,
                                                 const DareTolveRule* next);

private:
    template <class Compound, class Part, class ReadPart>
    Compound* parse_compound(xmlNode* node, const char* part_name, DareTolveConfig* config,
                             xmlXPathContext* xpath_ctx, ReadPart read_part);
};

bool DareTolveConfig::Parser::check_version(const char* config_file, ZodReporter* rep) {
    XmlRuleFile file(config_file, rep);
    if (!file.load())
        return false;
    int n = 0;
    XPathObject root = xml_get_nodes(file.xpath(), "/LVConfiguration", &n);
    if (!root) {
        file.eval_failed();
        return false;
    }
    if (n == 0)
        return false;
    std::optional<std::string> version = attribute(node_at(root, 0), "zdversion");
    if (!version)
        return false;
    bool current = *version == "90.0";
    ZodReporter::printf(rep, "zdversion attribute: %s (%s)\n", version->c_str(),
                        current ? "compatible" : "not compatible");
    return current;
}

// The parts of an "and" or "or": the child elements `part_name`, each read
// with the context node set to it.
template <class Compound, class Part, class ReadPart>
Compound* DareTolveConfig::Parser::parse_compound(xmlNode* node, const char* part_name,
                                                  DareTolveConfig* config,
                                                  xmlXPathContext* xpath_ctx, ReadPart read_part) {
    int n = 0;
    for (xmlNode* c = node->children; c; c = c->next)
        n += is_element(c, part_name);
    Part** parts = n > 0 ? static_cast<Part**>(config->memAt.calloc(sizeof(Part*) * (size_t)n))
                         : nullptr;
    int i = 0;
    for (xmlNode* c = node->children; c; c = c->next) {
        if (!is_element(c, part_name))
            continue;
        ContextNode at(xpath_ctx, c);
        parts[i++] = read_part();
    }
    return config->make<Compound>(n, parts);
}

DareTolveFilter* DareTolveConfig::Parser::parse_filter(int filter_no, xmlXPathContext* xpath_ctx,
                                                       const IndexGetter& get_field_id,
                                                       DareTolveConfig* config, ZodReporter* rep) {
    xmlNode* node = xpath_ctx->node;
    std::string name = attribute_or_empty(node, "name");
    std::optional<std::string> kind = attribute(node, "class");
    auto read_part = [&] { return parse_filter(filter_no, xpath_ctx, get_field_id, config, rep); };
    auto field_index = [&](int* index) {
        std::string field = attribute_or_empty(node, "fieldname");
        *index = look_up(get_field_id, field);
        if (*index < 0)
            ZodReporter::ev_wprintf(
                rep, "Unknown session field. Filter number: %d; filter name: %s; field name: %s\n",
                filter_no, name.c_str(), field.c_str());
        return *index >= 0;
    };

    DareTolveFilter* filter = nullptr;
    int index = -1;
    if (!kind) {
        filter = config->make<DareTolveAndFilter>(0, nullptr);
    } else if (*kind == "record_min_qual") {
        filter = config->make<DareTolveRecordMinQualFilter>(read_int(node_text(node)));
    } else if (*kind == "field_min_qual") {
        // An unknown field matches no suggestion (an "or" of nothing).
        filter = field_index(&index)
                     ? static_cast<DareTolveFilter*>(config->make<DareTolveFieldMinQualFilter>(
                           index, read_int(node_text(node))))
                     : config->make<DareTolveOrFilter>(0, nullptr);
    } else if (*kind == "field_value") {
        filter = field_index(&index)
                     ? static_cast<DareTolveFilter*>(config->make<DareTolveFieldValueFilter>(
                           index, node_text(node).c_str()))
                     : config->make<DareTolveOrFilter>(0, nullptr);
    } else if (*kind == "exclude_relation") {
        filter = config->make<DareTolveExcludeRelationFilter>(node_text(node).c_str());
    } else if (*kind == "include_relation") {
        filter = config->make<DareTolveIncludeRelationFilter>(node_text(node).c_str());
    } else if (*kind == "is_relation") {
        filter = config->make<DareTolveIsRelationFilter>(node_text(node).c_str());
    } else if (*kind == "and") {
        filter = parse_compound<DareTolveAndFilter, DareTolveFilter>(node, "filter", config,
                                                                     xpath_ctx, read_part);
    } else if (*kind == "or") {
        filter = parse_compound<DareTolveOrFilter, DareTolveFilter>(node, "filter", config,
                                                                    xpath_ctx, read_part);
    } else {
        ZodReporter::ev_wprintf(
            rep, "Unknown filter class. Filter number: %d; filter name: %s; filter class: %s\n",
            filter_no, name.c_str(), kind->c_str());
        return nullptr;
    }
    if (!name.empty())
        filterDefinitions[name.c_str()] = filter;
    return filter;
}

DareTolveAcceptor* DareTolveConfig::Parser::parse_acceptor(int rule_no, xmlXPathContext* xpath_ctx,
                                                           const IndexGetter& get_field_id,
                                                           DareTolveConfig* config,
                                                           ZodReporter* rep) {
    xmlNode* node = xpath_ctx->node;
    std::optional<std::string> kind = attribute(node, "class");
    auto read_part = [&] { return parse_acceptor(rule_no, xpath_ctx, get_field_id, config, rep); };

    if (!kind)
        return config->make<DareTolveAndAcceptor>(0, nullptr);
    if (*kind == "has_num_records")
        return config->make<DareTolveHasNumRecordsAcceptor>(read_int(node_text(node)));
    if (*kind == "min_num_records")
        return config->make<DareTolveMinNumRecordsAcceptor>(read_int(node_text(node)));
    if (*kind == "max_num_records")
        return config->make<DareTolveMaxNumRecordsAcceptor>(read_int(node_text(node)));
    if (*kind == "record_min_qual")
        return config->make<DareTolveRecordMinQualAcceptor>(read_int(node_text(node)));
    if (*kind == "record_min_diff") {
        int diff = read_int(node_text(node));
        if (dedupFieldId >= 0)
            return config->make<DareTolveRecordMinDiffWithDedupAcceptor>(diff, dedupFieldId);
        return config->make<DareTolveRecordMinDiffAcceptor>(diff);
    }
    if (*kind == "exclude_relation")
        return config->make<DareTolveExcludeRelationAcceptor>(node_text(node).c_str());
    if (*kind == "include_relation")
        return config->make<DareTolveIncludeRelationAcceptor>(node_text(node).c_str());
    if (*kind == "and")
        return parse_compound<DareTolveAndAcceptor, DareTolveAcceptor>(node, "acceptance", config,
                                                                       xpath_ctx, read_part);
    if (*kind == "or")
        return parse_compound<DareTolveOrAcceptor, DareTolveAcceptor>(node, "acceptance", config,
                                                                      xpath_ctx, read_part);
    ZodReporter::ev_wprintf(rep, "Unknown acceptance class. Rule number: %d; acceptance class: %s\n",
                            rule_no, kind->c_str());
    return nullptr;
}

DareTolveRule::Instruction DareTolveConfig::Parser::parse_instruction(const std::string& text,
                                                                      const DareTolveRule* next) {
    if (next && text.empty())
        return DareTolveRule::Instruction(DastResult::NO_DECISION, next);
    // Rules are made from the last to the first: only later rules are found.
    if (DareTolveRule* target = ruleDefinitions.search(text.c_str()))
        return DareTolveRule::Instruction(DastResult::NO_DECISION, target);
    return DareTolveRule::Instruction(DastResult::get_category(text.c_str()), nullptr);
}

DareTolveRule* DareTolveConfig::Parser::parse_rule(int rule_no, xmlXPathContext* xpath_ctx,
                                                   const IndexGetter& get_field_id,
                                                   const DareTolveRule* next,
                                                   DareTolveConfig* config, ZodReporter* rep) {
    xmlNode* node = xpath_ctx->node;
    std::optional<std::string> name = attribute(node, "name");
    std::string input = child_text(xpath_ctx, "input");
    std::string output = child_text(xpath_ctx, "output");
    std::string decision = child_text(xpath_ctx, "decision");
    std::string relation = child_text(xpath_ctx, "relation");
    std::string otherwise = child_text(xpath_ctx, "otherwise");
    std::string filter_name = child_text(xpath_ctx, "filter");
    std::string penalty = child_text(xpath_ctx, "penalty");

    DareTolveInput in(input.c_str(), &config->memAt);
    if (output.empty())
        output = "result_" + std::to_string(rule_no);
    DareTolveOutput out(output.c_str(), &config->memAt);

    const DareTolveFilter* filter = filterDefinitions.search(filter_name.c_str());
    if (filter == nullptr) {
        if (!filter_name.empty())
            ZodReporter::ev_wprintf(
                rep, "Unknown filter name. Rule number: %d; rule name: %s; filter name: %s\n",
                rule_no, name ? name->c_str() : "", filter_name.c_str());
        filter = config->make<DareTolveAndFilter>(0, nullptr);
    }

    // Without an acceptance element the rule has no condition: it accepts.
    const DareTolveAcceptor* acceptor = nullptr;
    if (xmlNode* acceptance = first_child(xpath_ctx, "acceptance")) {
        ContextNode at(xpath_ctx, acceptance);
        acceptor = parse_acceptor(rule_no, xpath_ctx, get_field_id, config, rep);
    } else {
        acceptor = config->make<DareTolveAndAcceptor>(0, nullptr);
    }

    DareTolveRule::Instruction yes = parse_instruction(decision, next);
    DareTolveRule::Instruction no = parse_instruction(otherwise, next);
    DareTolveRule* rule = new DareTolveRule(name ? name->c_str() : "", relation.c_str(), in, out,
                                            read_int(penalty), filter, acceptor, yes, no);
    if (name && !name->empty())
        ruleDefinitions[name->c_str()] = rule;
    return rule;
}

DareTolveConfig* DareTolveConfig::Parser::parse_config(const char* config_file,
                                                       const IndexGetter& get_field_id,
                                                       ZodReporter* rep) {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    XmlRuleFile file(config_file, rep);
    if (!file.load())
        return nullptr;
    xmlXPathContext* ctx = file.xpath();

    int num_filters = 0;
    XPathObject filters = xml_get_nodes(ctx, "/LVConfiguration/filters/filter", &num_filters);
    if (!filters) {
        file.eval_failed();
        return nullptr;
    }
    if (num_filters == 0)
        ZodReporter::ev_wprintf(rep, "No filters defined in file \"%s\"\n", file.file_name());
    ConfigHold config(new DareTolveConfig());

    for (int i = 0; i < num_filters; i++) {
        ContextNode at(ctx, node_at(filters, i));
        parse_filter(i, ctx, get_field_id, config.get(), rep);
    }

    int num_rules = 0;
    XPathObject rules = xml_get_nodes(ctx, "/LVConfiguration/rules/rule", &num_rules);
    if (!rules) {
        file.eval_failed();
        return nullptr;
    }
    if (num_rules == 0)
        ZodReporter::ev_wprintf(rep, "No rules defined in file \"%s\"\n", file.file_name());
    if (num_rules > 0) {
        config->ruleArray = new DareTolveRule*[(size_t)num_rules]();
        config->numRules = num_rules;
    }
    const DareTolveRule* next = nullptr;
    for (int i = num_rules - 1; i >= 0; i--) {
        ContextNode at(ctx, node_at(rules, i));
        config->ruleArray[i] = parse_rule(i, ctx, get_field_id, next, config.get(), rep);
        next = config->ruleArray[i];
    }
    return config.release();
}

// ---------------------------------------------------------------- compatibility layout

class DareTolveConfig::CompatParser {
public:
    int dedupFieldId;

    explicit CompatParser(int dedup_field_id) : dedupFieldId(dedup_field_id) {}

    DareTolveConfig* parse_config(const char* config_file, const IndexGetter& get_combination_id,
                                  const IndexGetter& get_field_id, ZodReporter* rep);
    DareTolveRule* parse_rule(int rule_no, xmlXPathContext* xpath_ctx,
                              const IndexGetter& get_combination_id,
                              const IndexGetter& get_field_id, const DareTolveRule* next,
                              DareTolveConfig* config, ZodReporter* rep);
    DareTolveAcceptor* parse_field_condition(xmlXPathContext* xpath_ctx,
                                             const IndexGetter& get_field_id,
                                             DareTolveConfig* config, ZodReporter* rep);
    static XPathObject get_rules(xmlXPathContext* xpath_ctx, int* num_nodes) {
        return xml_get_nodes(xpath_ctx, "/rules/rule", num_nodes);
    }
    static XPathObject get_field_conditions(xmlXPathContext* xpath_ctx, int* num_nodes) {
        return xml_get_nodes(xpath_ctx, "field-condition", num_nodes);
    }
};

DareTolveAcceptor* DareTolveConfig::CompatParser::parse_field_condition(
    xmlXPathContext* xpath_ctx, const IndexGetter& get_field_id, DareTolveConfig* config,
    ZodReporter* rep) {
    std::string name = child_text(xpath_ctx, "name");
    int min_quality = child_number(xpath_ctx, "abs-threshold");
    int max_difference = child_number(xpath_ctx, "pot-threshold");
    int def_quality = child_number(xpath_ctx, "default");
    int index = look_up(get_field_id, name);
    if (index < 0)
        ZodReporter::ev_wprintf(
            rep, "Unknown session field '%s', condition on this field will be ignored\n",
            name.c_str());
    return config->make<DareTolveCompatFieldAcceptor>(index < 0 ? -1 : index, min_quality,
                                                      max_difference, def_quality);
}

DareTolveRule* DareTolveConfig::CompatParser::parse_rule(int rule_no, xmlXPathContext* xpath_ctx,
                                                         const IndexGetter& get_combination_id,
                                                         const IndexGetter& get_field_id,
                                                         const DareTolveRule* next,
                                                         DareTolveConfig* config,
                                                         ZodReporter* rep) {
    std::string combination = child_text(xpath_ctx, "combination");
    std::string decision = child_text(xpath_ctx, "decision");
    std::string relation = child_text(xpath_ctx, "relation");
    int min_quality = child_number(xpath_ctx, "abs-threshold");
    int min_diff = child_number(xpath_ctx, "diff-threshold");

    std::string expr = combination + "()";
    if (look_up(get_combination_id, combination) < 0) {
        ZodReporter::ev_wprintf(
            rep, "Rule #%d refers to an unknown combination '%s', falling back to default combination\n",
            rule_no, combination.c_str());
        expr = "default()";
    }
    // The output is named by the input's expression: it is the input result.
    DareTolveInput in(expr.c_str(), &config->memAt);
    DareTolveOutput out(expr.c_str(), &config->memAt);

    int num_conditions = 0;
    XPathObject conditions = get_field_conditions(xpath_ctx, &num_conditions);
    int num_parts = 2 + num_conditions;
    DareTolveAcceptor** parts =
        static_cast<DareTolveAcceptor**>(config->memAt.calloc(sizeof(DareTolveAcceptor*) * (size_t)num_parts));
    parts[0] = config->make<DareTolveRecordMinQualAcceptor>(min_quality);
    if (dedupFieldId >= 0)
        parts[1] = config->make<DareTolveRecordMinDiffWithDedupAcceptor>(min_diff, dedupFieldId);
    else
        parts[1] = config->make<DareTolveRecordMinDiffAcceptor>(min_diff);
    for (int i = 0; i < num_conditions; i++) {
        ContextNode at(xpath_ctx, node_at(conditions, i));
        parts[2 + i] = parse_field_condition(xpath_ctx, get_field_id, config, rep);
    }
    DareTolveAcceptor* acceptor = config->make<DareTolveAndAcceptor>(num_parts, parts);

    DareTolveRule::Instruction yes(DastResult::get_category(decision.c_str()), nullptr);
    DareTolveRule::Instruction no = next ? DareTolveRule::Instruction(DastResult::NO_DECISION, next)
                                         : DareTolveRule::Instruction(DastResult::NONE, nullptr);
    std::string rule_id = "R" + std::to_string(rule_no);
    return new DareTolveRule(rule_id.c_str(), relation.c_str(), in, out, 0, nullptr, acceptor, yes,
                             no);
}

DareTolveConfig* DareTolveConfig::CompatParser::parse_config(const char* config_file,
                                                             const IndexGetter& get_combination_id,
                                                             const IndexGetter& get_field_id,
                                                             ZodReporter* rep) {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    XmlRuleFile file(config_file, rep);
    if (!file.load())
        return nullptr;
    xmlXPathContext* ctx = file.xpath();
    int num_rules = 0;
    XPathObject rules = get_rules(ctx, &num_rules);
    if (!rules) {
        file.eval_failed();
        return nullptr;
    }
    if (num_rules == 0) {
        ZodReporter::ev_wprintf(rep, "No rules defined in file \"%s\"\n", file.file_name());
        return nullptr;
    }
    ConfigHold config(new DareTolveConfig());
    config->ruleArray = new DareTolveRule*[(size_t)num_rules]();
    config->numRules = num_rules;
    const DareTolveRule* next = nullptr;
    for (int i = num_rules - 1; i >= 0; i--) {
        ContextNode at(ctx, node_at(rules, i));
        config->ruleArray[i] =
            parse_rule(i, ctx, get_combination_id, get_field_id, next, config.get(), rep);
        next = config->ruleArray[i];
    }
    return config.release();
}

// ---------------------------------------------------------------- entry

DareTolveConfig* DareTolveConfig::parse_config(const char* config_file,
                                               IndexGetter get_combination_id,
                                               IndexGetter get_field_id, int dedup_field_id,
                                               ZodReporter* rep) {
    if (Parser::check_version(config_file, rep))
        return Parser(dedup_field_id).parse_config(config_file, get_field_id, rep);
    return CompatParser(dedup_field_id).parse_config(config_file, get_combination_id, get_field_id,
                                                     rep);
}
