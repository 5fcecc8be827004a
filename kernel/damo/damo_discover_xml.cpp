// Structure discovery of XML files. libxml2 calls back only into handlers
// that record the first message; it is thrown once the libxml2 call has
// returned, so no exception unwinds through libxml2's C frames.
#include <fcntl.h>
#include <unistd.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/damo/damo_discover.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// No XML_PARSE_NOENT, DTDLOAD, DTDATTR or HUGE: entities stay references,
// nothing outside the file is fetched and libxml2's limits hold.
constexpr int XML_OPTIONS = XML_PARSE_NONET;

const char* const DOC_ROOT = ":docRoot";
const char* const CONTENT = "__content ";

void init_libxml() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

inline const char* text_of(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool is_blank(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

}  // namespace

// The messages of one request.
struct DamoXml::Scan {
  bool has = false;
  std::string message;

  void record(const char* text) noexcept {
    if (has) return;
    has = true;
    try {
      message = text ? text : "";
    } catch (...) {
      message.clear();
    }
  }
  // Throws the recorded message, line feeds as blanks.
  void throw_recorded() {
    if (!has) return;
    has = false;
    std::string text;
    text.swap(message);
    for (char& c : text)
      if (c == '\n') c = ' ';
    throw ZodException(nullptr, "%s", text.c_str());
  }

  static void reader_error(void* arg, const char* msg, xmlParserSeverities, xmlTextReaderLocatorPtr) {
    static_cast<Scan*>(arg)->record(msg);
  }
  static void generic_error(void*, const char* msg, ...);
};

namespace {

// The scan whose libxml2 call is running on this thread: the generic
// handler finds it here (libxml2 may hand it a parser context instead).
thread_local DamoXml::Scan* callingScan = nullptr;

// For one call into libxml2: messages that bypass the reader's handler go
// to the scan, and the thread's handlers come back afterwards. No
// structured handler is set, as it would take the parser's messages away
// from the reader's handler.
class CallScope {
public:
  explicit CallScope(DamoXml::Scan* scan)
      : savedScan(callingScan), savedStructured(xmlStructuredError), savedStructuredCtx(xmlStructuredErrorContext),
        savedGeneric(xmlGenericError), savedGenericCtx(xmlGenericErrorContext) {
    callingScan = scan;
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, DamoXml::Scan::generic_error);
  }
  ~CallScope() {
    xmlSetStructuredErrorFunc(savedStructuredCtx, savedStructured);
    xmlSetGenericErrorFunc(savedGenericCtx, savedGeneric);
    callingScan = savedScan;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

private:
  DamoXml::Scan* savedScan;
  xmlStructuredErrorFunc savedStructured;
  void* savedStructuredCtx;
  xmlGenericErrorFunc savedGeneric;
  void* savedGenericCtx;
};

}  // namespace

void DamoXml::Scan::generic_error(void*, const char* msg, ...) {
  // The template only: its arguments are not applied.
  if (callingScan) callingScan->record(msg);
}

// ------------------------------------------------------------ maps

DamoXmlMap::~DamoXmlMap() {
  for_each([](const char*, StrAvlTree<int>* s) {
    delete s;
    return 0;
  });
}

StrAvlTree<int>* DamoXmlMap::set(const char* key) {
  StrAvlTree<int>*& slot = insert(key);
  if (slot == nullptr) slot = new StrAvlTree<int>(0);
  return slot;
}

void DamoXmlMap::add_first(const char* key, const char* member) {
  StrAvlTree<int>* s = set(key);
  if (s->empty()) s->insert(member);
}

// ------------------------------------------------------------ the reader

DamoXml::DamoXml(const char* file) { filename = memAt.attach(file ? file : ""); }

DamoXml::~DamoXml() { cleanup(); }

void DamoXml::cleanup() {
  tmpAt.release();
  if (reader) {
    CallScope call(scan.get());
    // The text reader frees its document.
    xmlTextReaderClose(reader);
    xmlFreeTextReader(reader);
  }
  reader = nullptr;
  doc = nullptr;
  dtd = nullptr;
  readerReturnVal = 0;
}

void DamoXml::init() {
  cleanup();
  init_libxml();
  scan.reset(new Scan);
  // A pipe or a device would make the reader wait or read forever.
  int fd = ZodFile::open_regular(filename, O_RDONLY);
  if (fd >= 0) {
    close(fd);
    CallScope call(scan.get());
    reader = xmlReaderForFile(filename, nullptr, XML_OPTIONS);
  }
  if (reader == nullptr) throw ZodException("Unable to instantiate libxml2 reader.");
  xmlTextReaderSetErrorHandler(reader, Scan::reader_error, scan.get());
  next();
  // Taken from the node: asking the reader for its document would make it
  // keep every node read.
  xmlNode* node = xmlTextReaderCurrentNode(reader);
  doc = node ? node->doc : nullptr;
}

bool DamoXml::next() {
  {
    CallScope call(scan.get());
    readerReturnVal = xmlTextReaderRead(reader);
  }
  if (readerReturnVal == 1) {
    // A warning leaves the reader going: it still ends the request.
    scan->throw_recorded();
    return true;
  }
  scan->throw_recorded();
  if (readerReturnVal < 0) throw ZodException("Error reading XML file", "%s", filename);
  return false;
}

const char* DamoXml::get_encoding() {
  init();
  const xmlChar* enc = xmlTextReaderConstEncoding(reader);
  return enc ? tmpAt.attach(text_of(enc)) : nullptr;
}

DynQueue<const char*>* DamoXml::get_namespaces() {
  init();
  std::unique_ptr<DynQueue<const char*>> queue(new DynQueue<const char*>(0));
  for (int n = 0; readerReturnVal == 1 && n < MAX_NODES; ++n) {
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) {
      xmlNode* node = xmlTextReaderCurrentNode(reader);
      for (const xmlNs* ns = node ? node->nsDef : nullptr; ns; ns = ns->next) {
        queue->append(tmpAt.attach(ns->prefix ? text_of(ns->prefix) : ""));
        queue->append(tmpAt.attach(ns->href ? text_of(ns->href) : ""));
      }
    }
    if (n + 1 < MAX_NODES) next();
  }
  return queue.release();
}

namespace {

// The name of an element or attribute with the prefix of its namespace.
const char* prefixed_name(const xmlChar* local, const xmlNs* ns, const StrAvlTree<const char*>& prefixes,
                          ZodAttach* at) {
  const char* name = local ? text_of(local) : "";
  if (ns == nullptr || ns->href == nullptr) return name;
  const char* prefix = prefixes.search(text_of(ns->href));
  if (prefix == nullptr) return name;
  const char* parts[3] = {prefix, ":", name};
  return strjoin_no_sep(3, parts, at);
}

// An attribute's text: its text children, entity references as written.
std::string attribute_value(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* c = attr->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE && c->content) {
      value += text_of(c->content);
    } else if (c->type == XML_ENTITY_REF_NODE && c->name) {
      value += '&';
      value += text_of(c->name);
      value += ';';
    }
  }
  return value;
}

std::string content_key(const char* name) { return std::string(CONTENT) + name; }

}  // namespace

DamoXmlMap* DamoXml::get_structure(const char* const* namespaces, int numNS) {
  init();
  StrAvlTree<const char*> prefixes(nullptr);
  for (int k = 0; namespaces && k + 1 < numNS; k += 2)
    if (namespaces[k + 1]) prefixes.insert(namespaces[k + 1]) = namespaces[k];
  std::unique_ptr<DamoXmlMap> map(new DamoXmlMap);
  int elements = 0;
  while (readerReturnVal == 1) {
    int type = xmlTextReaderNodeType(reader);
    xmlNode* node = xmlTextReaderCurrentNode(reader);
    if (type == XML_READER_TYPE_ELEMENT && node) {
      const char* name = prefixed_name(node->name, node->ns, prefixes, &tmpAt);
      xmlNode* parent = node->parent;
      if (parent && parent->type == XML_ELEMENT_NODE)
        map->add(prefixed_name(parent->name, parent->ns, prefixes, &tmpAt), name);
      else
        map->add(DOC_ROOT, name);
      map->set(name);
      for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        std::string member = std::string("@") + prefixed_name(attr->name, attr->ns, prefixes, &tmpAt);
        map->add(name, member.c_str());
        map->add_first(content_key(member.c_str()).c_str(), attribute_value(attr).c_str());
      }
      if (++elements >= MAX_ELEMENTS) break;
    } else if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) && node && node->parent &&
               node->parent->type == XML_ELEMENT_NODE) {
      const xmlChar* value = xmlTextReaderConstValue(reader);
      if (value && !is_blank(text_of(value))) {
        const char* parent = prefixed_name(node->parent->name, node->parent->ns, prefixes, &tmpAt);
        map->add_first(content_key(parent).c_str(), text_of(value));
      }
    }
    next();
  }
  return map.release();
}

namespace {

std::string decl_name(const xmlChar* prefix, const xmlChar* name) {
  std::string s;
  if (prefix) {
    s = text_of(prefix);
    s += ':';
  }
  if (name) s += text_of(name);
  return s;
}

// The element names of a content model, walked with a stack: a model from
// the file may nest deeply.
void add_content_names(const xmlElementContent* content, const char* key, DamoXmlMap* map) {
  std::vector<const xmlElementContent*> stack;
  if (content) stack.push_back(content);
  while (!stack.empty()) {
    const xmlElementContent* c = stack.back();
    stack.pop_back();
    switch (c->type) {
      case XML_ELEMENT_CONTENT_ELEMENT:
        map->add(key, decl_name(c->prefix, c->name).c_str());
        break;
      case XML_ELEMENT_CONTENT_SEQ:
      case XML_ELEMENT_CONTENT_OR:
        // Second first, so that the first is taken first.
        if (c->c2) stack.push_back(c->c2);
        if (c->c1) stack.push_back(c->c1);
        break;
      default:
        break;
    }
  }
}

}  // namespace

DamoXmlMap* DamoXml::get_dtd() {
  init();
  // The internal subset is known once the parser has passed the document
  // type declaration: at the latest when the root element starts.
  for (int n = 1; readerReturnVal == 1 && n < MAX_NODES; ++n) {
    int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ELEMENT) break;
    next();
  }
  xmlNode* node = readerReturnVal == 1 ? xmlTextReaderCurrentNode(reader) : nullptr;
  if (node) doc = node->doc;
  dtd = doc ? doc->intSubset : nullptr;
  std::unique_ptr<DamoXmlMap> map(new DamoXmlMap);
  for (const xmlNode* n = dtd ? dtd->children : nullptr; n; n = n->next) {
    if (n->type == XML_ELEMENT_DECL) {
      const xmlElement* e = reinterpret_cast<const xmlElement*>(n);
      std::string key = decl_name(e->prefix, e->name);
      map->set(key.c_str());
      add_content_names(e->content, key.c_str(), map.get());
    } else if (n->type == XML_ATTRIBUTE_DECL) {
      const xmlAttribute* a = reinterpret_cast<const xmlAttribute*>(n);
      if (a->elem == nullptr) continue;
      map->add(text_of(a->elem), ("@" + decl_name(a->prefix, a->name)).c_str());
    }
  }
  return map.release();
}
