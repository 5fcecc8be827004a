// Structure discovery of XML and JSON sources: which paths a source holds,
// with a sample value for each, so that record and field paths can be
// written for the XML and JSON readers.
//
// DamoXml scans the beginning of an XML file with libxml2's text reader
// (no network, no entity substitution, no DTD loading) and reports its
// declared encoding, its namespace declarations, a map from every element
// name to the names of its child elements and attributes with one sample
// text per element and attribute name, and what its internal DTD declares.
// Each request rereads the file from its start; the texts of one answer
// (encoding, namespace texts) stay valid until the next request. Messages
// of libxml2 are recorded by handlers of the request and thrown as
// ZodException (the message is the exception's dynamic text) once libxml2
// has returned.
//
// DamoJson parses a whole JSON file, DamoJsonLines the first lines of a
// JSON-lines file; both build one tree of keys in which arrays appear as
// "[*]" steps, merge what they see across array elements and lines, flatten
// single-element array steps into their parent and hand the tree out as
// rows of (depth, key, sample value). Keys are written so that they can be
// used in JMESPath expressions as they stand.
//
// Ownership: maps and queues returned are the caller's; JSON rows belong to
// the discovery object. Threads: one caller at a time per object.
#ifndef DAMO_DISCOVER_H
#define DAMO_DISCOVER_H

#include <memory>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_heap.h"

struct _xmlTextReader;
struct _xmlDoc;
struct _xmlDtd;
class DamoJsonValue;
class ZodFileInput;

// A map from key texts to sorted sets of texts; owns its sets.
class DamoXmlMap : public StrAvlTree<StrAvlTree<int>*> {
public:
  DamoXmlMap() : StrAvlTree<StrAvlTree<int>*>(nullptr) {}
  ~DamoXmlMap();
  // The set of `key`, made empty when new.
  StrAvlTree<int>* set(const char* key);
  // Puts `member` into the set of `key`.
  void add(const char* key, const char* member) { set(key)->insert(member); }
  // Puts `member` into the set of `key` only while that set is empty.
  void add_first(const char* key, const char* member);
};

class DamoXml {
public:
  // Elements a structure scan looks at; nodes a namespace scan looks at.
  static constexpr int MAX_ELEMENTS = 102;
  static constexpr int MAX_NODES = 102;

  // Keeps a copy of the file name; opens nothing.
  explicit DamoXml(const char* file);
  ~DamoXml();
  DamoXml(const DamoXml&) = delete;
  DamoXml& operator=(const DamoXml&) = delete;

  // The encoding of the XML declaration; null when it names none.
  const char* get_encoding();
  // Prefix and URI of every namespace declaration on the elements among
  // the first MAX_NODES nodes, in document order ("" for a default
  // namespace); the caller owns the queue, the texts live until the next
  // request.
  DynQueue<const char*>* get_namespaces();
  // ":docRoot" -> the root element; an element name -> its child elements
  // and "@" attribute names; "__content " + element name -> its first
  // non-blank text; "__content @" + attribute name -> its first value.
  // Names carry the prefix that `namespaces` (numNS texts: prefix, URI,
  // ...) gives their URI (an empty prefix gives ':' and the name). Scans
  // the first MAX_ELEMENTS elements.
  DamoXmlMap* get_structure(const char* const* namespaces, int numNS);
  // Declarations of the internal DTD: an element -> the elements of its
  // content model and "@" names of its declared attributes.
  DamoXmlMap* get_dtd();

  struct Scan;  // one request's reader and messages

private:
  ZodAttach memAt;  // the file name
  char* filename = nullptr;
  ZodAttach tmpAt;  // texts of the last answer
  _xmlTextReader* reader = nullptr;
  int readerReturnVal = 0;
  _xmlDoc* doc = nullptr;
  _xmlDtd* dtd = nullptr;
  std::unique_ptr<Scan> scan;

  // Reopens the file and reads its first node.
  void init();
  void cleanup();
  // The next node; false at the end. Throws a recorded message.
  bool next();
};

// One node of the JSON key tree.
class DamoJsonNode {
public:
  StrAvlTree<DamoJsonNode*> stringTree{nullptr};  // children by key while building
  DamoJsonNode** childNodes = nullptr;            // children in key order after flattening
  int numChildren = 0;
  const char* nodeKey = nullptr;
  std::string nodeVal;  // the sample
  bool hasVal = false;

  // Null and empty texts are ignored.
  void set_key(const char* key) {
    if (key && *key) nodeKey = key;
  }
  void set_value(const std::string& value) {
    if (value.empty()) return;
    nodeVal = value;
    hasVal = true;
  }
};

// One row of the output.
struct JsonOutput {
  int nodeDepth;        // 0 for the root
  const char* nodeKey;
  const char* nodeVal;  // null when none
};

class DamoJsonBase {
public:
  DamoJsonBase();
  virtual ~DamoJsonBase();
  DamoJsonBase(const DamoJsonBase&) = delete;
  DamoJsonBase& operator=(const DamoJsonBase&) = delete;

  // 0, or -1 on failure (reported with zod_error).
  virtual int get_structure() = 0;
  // The rows in pre-order, owned by this object; their number.
  int get_output(JsonOutput** output);

  // A member key as JMESPath takes it: bare when made only of ASCII
  // letters and '_', else a quoted identifier. Owned by memAt.
  const char* protect_key(const std::string& key);

protected:
  ZodAttach memAt;  // keys, rows
  DamoJsonNode* rootNode;
  std::vector<std::unique_ptr<DamoJsonNode>> nodes;  // every node of the tree

  // Merges one JSON value into `node`. 0; -1 on failure.
  int process_child_node(const DamoJsonValue& value, DamoJsonNode* node, bool concat_values);
  void flatten();

private:
  DamoJsonNode* add_child(DamoJsonNode* node, const char* key);
  int process_array_node(const DamoJsonValue& array, DamoJsonNode* node);
  int process_object_node(const DamoJsonValue& object, DamoJsonNode* node);
  void process_leaf_node(const DamoJsonValue& leaf, DamoJsonNode* node, bool concat_values);
};

class DamoJson : public DamoJsonBase {
public:
  DamoJson();
  ~DamoJson() override;
  // Parses the file. 0; -1 for a null or empty name, a missing file or a
  // file that is not one JSON document.
  int init(const char* filename);
  int get_structure() override;

private:
  std::unique_ptr<DamoJsonValue> jsonDoc;
};

class DamoJsonLines : public DamoJsonBase {
public:
  DamoJsonLines();
  ~DamoJsonLines() override;
  // Opens the file; at most `max_lines` lines (at least one) are read. 0;
  // -1 for a null or empty name or a file that cannot be opened.
  int init(const char* filename, int max_lines);
  // Merges the lines. 0; throws ZodException at a line that is not JSON
  // (the lines before it are merged).
  int get_structure() override;

private:
  std::unique_ptr<ZodFileInput> jsonLineInput;
  int maxLine = 0;
};

#endif
