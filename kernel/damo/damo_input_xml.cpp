// The XML reader. libxml2 calls back into C++ only through handlers that
// record the first message; the reader throws after the libxml2 call has
// returned, so no exception unwinds through libxml2's C frames and no
// handler outlives the reader it reports to.
#include "kernel/damo/damo_input_xml.h"

#include <fcntl.h>
#include <unistd.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// The structured handler's error argument became const in libxml2 2.12.
#if LIBXML_VERSION >= 21200
typedef const xmlError* XmlErrorArg;
#else
typedef xmlError* XmlErrorArg;
#endif

const char* const CANNOT_INSTANTIATE = "Cannot instantiate XML input reader";

// No XML_PARSE_NOENT, DTDLOAD, DTDATTR or HUGE: entities stay references,
// no external subset or entity is fetched and libxml2's size and depth
// limits hold.
constexpr int XML_OPTIONS = XML_PARSE_NONET;

void init_libxml() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

// ZodException does not own its condition text, and a message of libxml2
// is the condition: every distinct message is kept once for the process,
// up to a bound; null past it.
constexpr size_t MAX_LASTING_TEXTS = 4096;

const char* lasting_text(const std::string& text) {
  static std::mutex guard;
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> lock(guard);
  auto found = texts.find(text);
  if (found != texts.end()) return found->c_str();
  if (texts.size() >= MAX_LASTING_TEXTS) return nullptr;
  return texts.insert(text).first->c_str();
}

struct XPathFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};
typedef std::unique_ptr<xmlXPathObject, XPathFree> XPathResult;

}  // namespace

class _DamoXmlInput : public DamoInput {
public:
  ZodAttach lineAt;  // field strings of the current record
  char* filePath = nullptr;
  char* xpathRecord = nullptr;
  char** xpathFields = nullptr;
  int numNs = 0;
  char** xpathNamespaces = nullptr;
  xmlTextReader* reader = nullptr;
  // The reader's document; the text reader frees it (it is never marked
  // preserved), and it holds only the nodes not yet passed.
  xmlDoc* doc = nullptr;
  // One context for the reader's life: its node is the document while
  // records are searched and the record element while fields are evaluated.
  xmlXPathContext* xpathCtx = nullptr;
  xmlXPathCompExpr* recordExpr = nullptr;
  std::vector<xmlXPathCompExpr*> fieldExprs;  // null for an empty field XPath
  xmlNode* recordNode = nullptr;              // the current record, expanded
  int readerReturnVal = 1;
  // The first message of an XPath call, thrown when the call has returned.
  bool hasPending = false;
  std::string pending;
  // The first message of the parser. The nodes parsed before the fault are
  // still read; it is thrown when the text reader stops.
  bool hasParseFault = false;
  std::string parseFault;
  bool inXPath = false;  // an XPath call is running
  // A fault met looking ahead past a delivered record, thrown by the next
  // read.
  std::unique_ptr<ZodException> deferred;

  explicit _DamoXmlInput(ZodReporter* rep) { reporter = rep; }
  ~_DamoXmlInput() override;

  void open(const char* file, const char* xpath_record, const char* const* xpath_fields,
            int num_fields, const char* const* xpath_namespaces, int ns_length);

  void set_field(int idx, const char* str) override {
    fieldPtr[idx] = str ? lineAt.attach(str) : nullptr;
  }
  VInt read_header(VInt* line_num) override {
    if (line_num) *line_num = lineIdx;
    return -1;
  }
  VInt read_line(VInt* line_num, int as_is) override;
  int partition(int, int) override { throw ZodException("XML sources do not support multiple parts!"); }
  VInt get_size() override { return -1; }
  const char* get_source_name() override { return filePath; }
  int eof() override { return readerReturnVal != 1 ? 1 : 0; }

  void nextRecordNode();
  static const char* get_node_content(const xmlNode* node);
  static char* replaceNewlines(char* str);

  // Handlers given to libxml2: they record and never throw.
  static void xml_text_reader_error_func(void* arg, const char* msg, xmlParserSeverities severity,
                                         xmlTextReaderLocatorPtr locator);
  static void xml_generic_error_func(void* ctx, const char* msg, ...);
  static void xml_structured_error_func(void* ctx, XmlErrorArg error);

private:
  void record(const char* text, const XmlErrorArg error = nullptr) noexcept;
  // Throws the message of the last XPath call, if any; the reader is at
  // its end then.
  void throw_pending();
  // The exception of a message: its line feeds become blanks.
  static ZodException fault_of(std::string text);
  // Moves past the current record; a fault met on the way waits in
  // `deferred` for the next read.
  void advance();
  void throw_deferred();
  // Takes the answer of a read step of the text reader: throws the
  // parser's message once it stops.
  void step(int answer);
  xmlXPathCompExpr* compile(const char* xpath);
  bool is_record(xmlNode* node);
  // Field `idx` from `expr` at the current record: false when missing.
  bool eval_field(int idx, xmlXPathCompExpr* expr, VInt* total);
};

namespace {

// For one call into libxml2: the messages that bypass the reader's own
// handlers (I/O and encoding errors, XPath notes) are recorded by this
// reader, and the thread's handlers come back afterwards. While the parser
// runs no structured handler is set, as one would take the parser's
// messages away from the text reader's handler.
// The thread's handlers find their reader here, not in the context
// argument: libxml2 hands some of them its parser context instead.
thread_local _DamoXmlInput* callingReader = nullptr;

class CallScope {
public:
  CallScope(_DamoXmlInput* in, bool xpath)
      : input(in), savedReader(callingReader), savedStructured(xmlStructuredError),
        savedStructuredCtx(xmlStructuredErrorContext), savedGeneric(xmlGenericError),
        savedGenericCtx(xmlGenericErrorContext) {
    callingReader = in;
    xmlSetStructuredErrorFunc(nullptr, xpath ? _DamoXmlInput::xml_structured_error_func : nullptr);
    xmlSetGenericErrorFunc(nullptr, _DamoXmlInput::xml_generic_error_func);
    in->inXPath = xpath;
  }
  ~CallScope() {
    input->inXPath = false;
    xmlSetStructuredErrorFunc(savedStructuredCtx, savedStructured);
    xmlSetGenericErrorFunc(savedGenericCtx, savedGeneric);
    callingReader = savedReader;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

private:
  _DamoXmlInput* input;
  _DamoXmlInput* savedReader;
  xmlStructuredErrorFunc savedStructured;
  void* savedStructuredCtx;
  xmlGenericErrorFunc savedGeneric;
  void* savedGenericCtx;
};

}  // namespace

// ------------------------------------------------------------ messages

void _DamoXmlInput::record(const char* text, const XmlErrorArg error) noexcept {
  bool& has = inXPath ? hasPending : hasParseFault;
  std::string& into = inXPath ? pending : parseFault;
  if (has) return;
  has = true;
  try {
    into = text ? text : "";
    if (error) {
      for (const char* extra : {error->str1, error->str2, error->str3})
        if (extra) into += extra;
    }
  } catch (...) {
    into.clear();
  }
}

void _DamoXmlInput::xml_text_reader_error_func(void* arg, const char* msg, xmlParserSeverities,
                                               xmlTextReaderLocatorPtr) {
  static_cast<_DamoXmlInput*>(arg)->record(msg);
}

void _DamoXmlInput::xml_generic_error_func(void*, const char* msg, ...) {
  // The template only: its arguments are not applied.
  if (callingReader) callingReader->record(msg);
}

void _DamoXmlInput::xml_structured_error_func(void*, XmlErrorArg error) {
  if (error && callingReader) callingReader->record(error->message, error);
}

char* _DamoXmlInput::replaceNewlines(char* str) {
  for (char* p = str; p && *p; ++p)
    if (*p == '\n') *p = ' ';
  return str;
}

void _DamoXmlInput::throw_pending() {
  if (!hasPending) return;
  hasPending = false;
  // libxml2's state after a fault is not to be read on.
  readerReturnVal = -1;
  std::string text;
  text.swap(pending);
  throw fault_of(text);
}

ZodException _DamoXmlInput::fault_of(std::string text) {
  replaceNewlines(text.data());
  const char* lasting = lasting_text(text);
  // A process that met very many distinct faults keeps no more of them:
  // the message then travels in the exception's own text.
  if (lasting == nullptr) return ZodException("Error in XML input", "%s", text.c_str());
  return ZodException(lasting);
}

void _DamoXmlInput::advance() {
  if (deferred) {
    recordNode = nullptr;
    readerReturnVal = -1;
    return;
  }
  try {
    nextRecordNode();
  } catch (const ZodException& e) {
    deferred.reset(new ZodException(e));
  }
}

void _DamoXmlInput::throw_deferred() {
  ZodException fault(*deferred);
  deferred.reset();
  readerReturnVal = -1;
  throw fault;
}

void _DamoXmlInput::step(int answer) {
  readerReturnVal = answer;
  if (answer == 1) return;
  readerReturnVal = -1;
  if (hasParseFault) {
    hasParseFault = false;
    throw fault_of(parseFault);
  }
  if (answer < 0) throw ZodException("Error reading XML input file", "%s", filePath);
  readerReturnVal = answer;
}

// ------------------------------------------------------------ creation

xmlXPathCompExpr* _DamoXmlInput::compile(const char* xpath) {
  xmlXPathCompExpr* expr;
  {
    CallScope scope(this, true);
    expr = xmlXPathCtxtCompile(xpathCtx, reinterpret_cast<const xmlChar*>(xpath));
  }
  if (expr == nullptr) {
    throw_pending();
    throw ZodException(CANNOT_INSTANTIATE, "Invalid XPath '%s'", xpath);
  }
  if (hasPending) {
    xmlXPathFreeCompExpr(expr);
    throw_pending();
  }
  return expr;
}

void _DamoXmlInput::open(const char* file, const char* xpath_record,
                         const char* const* xpath_fields, int num_fields,
                         const char* const* xpath_namespaces, int ns_length) {
  init_libxml();
  numFields = num_fields;
  readerReturnVal = 1;
  alloc_fields(num_fields > 0 ? num_fields : 0);
  filePath = memAt.attach(file ? file : "");
  if (xpath_record == nullptr || *xpath_record == 0)
    throw ZodException(CANNOT_INSTANTIATE, "Record XPath must not be empty.");
  xpathRecord = memAt.attach(xpath_record);
  if (num_fields > 0 && xpath_fields == nullptr)
    throw ZodException(CANNOT_INSTANTIATE, "Field XPath list is missing.");
  xpathFields = (char**)memAt.calloc(sizeof(char*) * (size_t)(num_fields > 0 ? num_fields : 1));
  for (int i = 0; i < num_fields; ++i) xpathFields[i] = memAt.attach(xpath_fields[i] ? xpath_fields[i] : "");
  if (ns_length < 0 || ns_length % 2 != 0 || (ns_length > 0 && xpath_namespaces == nullptr))
    throw ZodException(CANNOT_INSTANTIATE,
                       "XPath namespace list has %i elements but an even number is required.", ns_length);
  numNs = ns_length / 2;
  xpathNamespaces = (char**)memAt.calloc(sizeof(char*) * (size_t)(ns_length > 0 ? ns_length : 1));
  for (int i = 0; i < ns_length; ++i)
    xpathNamespaces[i] = memAt.attach(xpath_namespaces[i] ? xpath_namespaces[i] : "");

  xpathCtx = xmlXPathNewContext(nullptr);
  if (xpathCtx == nullptr) throw std::bad_alloc();
  // The context's own error slot gets XPath errors without their message
  // text; they come through the thread's handler, set for each call.
  for (int k = 0; k < numNs; ++k) {
    const xmlChar* prefix = reinterpret_cast<const xmlChar*>(xpathNamespaces[2 * k]);
    const xmlChar* uri = reinterpret_cast<const xmlChar*>(xpathNamespaces[2 * k + 1]);
    if (xmlXPathRegisterNs(xpathCtx, prefix, uri) != 0)
      throw ZodException(CANNOT_INSTANTIATE, "XPath namespace prefix '%s' cannot be registered.",
                         xpathNamespaces[2 * k]);
  }
  // Compiled once, so a bad XPath is refused here and not at some record.
  recordExpr = compile(xpathRecord);
  fieldExprs.assign((size_t)(num_fields > 0 ? num_fields : 0), nullptr);
  for (int i = 0; i < num_fields; ++i)
    if (*xpathFields[i]) fieldExprs[(size_t)i] = compile(xpathFields[i]);

  if (!ZodFile::exists(filePath))
    throw ZodException(CANNOT_INSTANTIATE, "XML input file '%s' does not exist", filePath);
  // A pipe or a device would make the text reader wait or read forever.
  int fd = ZodFile::open_regular(filePath, O_RDONLY);
  if (fd >= 0) {
    close(fd);
    CallScope scope(this, false);
    reader = xmlReaderForFile(filePath, nullptr, XML_OPTIONS);
  }
  if (reader == nullptr)
    throw ZodException(CANNOT_INSTANTIATE,
                       "Unable to instantiate libxml2 reader for input file '%s'. Please ensure the file is a "
                       "valid XML file",
                       filePath);
  xmlTextReaderSetErrorHandler(reader, xml_text_reader_error_func, this);
  int answer;
  {
    CallScope scope(this, false);
    answer = xmlTextReaderRead(reader);
  }
  step(answer);
  nextRecordNode();
}

_DamoXmlInput::~_DamoXmlInput() {
  CallScope scope(this, false);
  for (xmlXPathCompExpr* expr : fieldExprs)
    if (expr) xmlXPathFreeCompExpr(expr);
  if (recordExpr) xmlXPathFreeCompExpr(recordExpr);
  if (xpathCtx) xmlXPathFreeContext(xpathCtx);
  if (reader) {
    xmlTextReaderClose(reader);
    xmlFreeTextReader(reader);
  }
}

DamoInput* DamoXmlInput(const char* file, const char* xpath_record, const char* const* xpath_fields,
                        int num_fields, const char* const* xpath_namespaces, int ns_length,
                        ZodReporter* rep) {
  std::unique_ptr<_DamoXmlInput> in(new _DamoXmlInput(rep));
  in->open(file, xpath_record, xpath_fields, num_fields, xpath_namespaces, ns_length);
  return in.release();
}

// ------------------------------------------------------------ records

bool _DamoXmlInput::is_record(xmlNode* node) {
  doc = node->doc;
  xpathCtx->doc = doc;
  xpathCtx->node = reinterpret_cast<xmlNode*>(doc);
  XPathResult result;
  {
    CallScope scope(this, true);
    result.reset(xmlXPathCompiledEval(recordExpr, xpathCtx));
  }
  throw_pending();
  return result && result->type == XPATH_NODESET && result->nodesetval &&
         xmlXPathNodeSetContains(result->nodesetval, node);
}

void _DamoXmlInput::nextRecordNode() {
  if (eof()) return;
  if (recordNode) {
    recordNode = nullptr;
    int answer;
    {
      CallScope scope(this, false);
      answer = xmlTextReaderNext(reader);
    }
    step(answer);
  }
  while (readerReturnVal == 1) {
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
      xmlNode* node = xmlTextReaderCurrentNode(reader);
      if (node && is_record(node)) {
        xmlNode* whole;
        {
          CallScope scope(this, false);
          whole = xmlTextReaderExpand(reader);
        }
        if (whole == nullptr) step(-1);
        recordNode = node;
        return;
      }
    }
    int answer;
    {
      CallScope scope(this, false);
      answer = xmlTextReaderRead(reader);
    }
    step(answer);
  }
}

const char* _DamoXmlInput::get_node_content(const xmlNode* node) {
  const xmlChar* text = nullptr;
  switch (node->type) {
    case XML_NAMESPACE_DECL:
      // XPath hands namespace nodes over as xmlNs, which has no content.
      text = reinterpret_cast<const xmlNs*>(node)->href;
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      text = node->content;
      break;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE: {
      const xmlNode* first = node->children;
      if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
        text = first->content;
      break;
    }
    default:
      break;
  }
  return text ? reinterpret_cast<const char*>(text) : "";
}

bool _DamoXmlInput::eval_field(int idx, xmlXPathCompExpr* expr, VInt* total) {
  xpathCtx->node = recordNode;
  XPathResult result;
  {
    CallScope scope(this, true);
    result.reset(xmlXPathCompiledEval(expr, xpathCtx));
  }
  throw_pending();
  const xmlNodeSet* nodes = result && result->type == XPATH_NODESET ? result->nodesetval : nullptr;
  if (nodes == nullptr || nodes->nodeNr == 0) return false;
  char* value;
  if (nodes->nodeNr == 1) {
    value = lineAt.attach(get_node_content(nodes->nodeTab[0]));
  } else {
    // Node sets come in document order.
    std::vector<const char*> parts((size_t)nodes->nodeNr);
    for (int k = 0; k < nodes->nodeNr; ++k) parts[(size_t)k] = get_node_content(nodes->nodeTab[k]);
    value = strjoin(nodes->nodeNr, parts.data(), '|', &lineAt);
  }
  strclean(value);
  fieldPtr[idx] = value;
  *total += (VInt)strlen(value);
  return true;
}

VInt _DamoXmlInput::read_line(VInt* line_num, int) {
  if (deferred && recordNode == nullptr) throw_deferred();
  if (eof()) {
    if (line_num) *line_num = lineIdx;
    return -1;
  }
  lineAt.release();
  for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
  for (;;) {
    // Records dropped by error correction may have led to a fault or the end.
    if (deferred && recordNode == nullptr) throw_deferred();
    if (eof()) return -1;
    ++lineIdx;
    if (line_num) *line_num = lineIdx;
    errorNumFields = numFields;
    if (numFields < 1) {
      advance();
      return 0;
    }
    VInt total = 0;
    bool complete = true;
    for (int i = 0; i < numFields; ++i) {
      // A count set after creation may pass the field XPaths.
      xmlXPathCompExpr* expr = i < fieldCap ? fieldExprs[(size_t)i] : nullptr;
      if (i >= fieldCap) {
        --errorNumFields;
        complete = false;
      } else if (expr == nullptr) {
        fieldPtr[i] = "";
      } else if (!eval_field(i, expr, &total)) {
        --errorNumFields;
        complete = false;
      }
    }
    if (!complete) {
      int answer = handle_error(-1, false);
      if (answer == -2) return -2;
      if (answer == -1) {
        advance();
        lineAt.release();
        for (int i = 0; i < fieldCap; ++i) fieldPtr[i] = nullptr;
        continue;
      }
      total = numFields;
    }
    // The record is delivered even when looking ahead meets a fault.
    advance();
    return total;
  }
}
