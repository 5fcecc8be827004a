// Structure discovery of JSON and JSON-lines files: one key tree merged
// over array elements and lines, then flattened and listed.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/damo/damo_discover.h"
#include "kernel/damo/damo_json.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"

namespace {

const char* const ARRAY_KEY = "[*]";
const char* const ROOT_KEY = "docRoot";

bool is_plain_key(const std::string& key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

// The sample text of a leaf: a string itself, anything else as JSON.
std::string leaf_text(const DamoJsonValue& v) { return v.is_string() ? v.as_string() : v.to_json(); }

bool is_empty_document(const DamoJsonValue& v) {
  return v.size() == 0 && (v.is_object() || v.is_array() || (v.is_string() && v.as_string().empty()));
}

}  // namespace

DamoJsonBase::DamoJsonBase() {
  nodes.emplace_back(new DamoJsonNode);
  rootNode = nodes.back().get();
}

DamoJsonBase::~DamoJsonBase() = default;

const char* DamoJsonBase::protect_key(const std::string& key) {
  if (is_plain_key(key)) return memAt.attach(key.c_str());
  std::string quoted = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return memAt.attach(quoted.c_str());
}

DamoJsonNode* DamoJsonBase::add_child(DamoJsonNode* node, const char* key) {
  DamoJsonNode*& slot = node->stringTree.insert(key);
  if (slot == nullptr) {
    nodes.emplace_back(new DamoJsonNode);
    slot = nodes.back().get();
    // The key of a quoted member is never empty; "" stays the tree's copy.
    slot->nodeKey = memAt.attach(key);
  }
  return slot;
}

int DamoJsonBase::process_child_node(const DamoJsonValue& value, DamoJsonNode* node, bool concat_values) {
  if (value.is_array()) return process_array_node(value, node);
  if (value.is_object()) return process_object_node(value, node);
  process_leaf_node(value, node, concat_values);
  return 0;
}

int DamoJsonBase::process_array_node(const DamoJsonValue& array, DamoJsonNode* node) {
  DamoJsonNode* child = add_child(node, ARRAY_KEY);
  bool concat = !child->hasVal;
  for (const DamoJsonValue& item : array.as_array())
    if (process_child_node(item, child, concat) < 0) return -1;
  return 0;
}

int DamoJsonBase::process_object_node(const DamoJsonValue& object, DamoJsonNode* node) {
  try {
    // Members come sorted by key.
    for (const DamoJsonMember& m : object.as_object()) {
      DamoJsonNode* child = add_child(node, protect_key(m.key));
      if (process_child_node(m.value, child, false) < 0)
        return zod_error(__FILE__, __LINE__, "process_child_node(member)", -1, 0, -1);
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

void DamoJsonBase::process_leaf_node(const DamoJsonValue& leaf, DamoJsonNode* node, bool concat_values) {
  std::string text = leaf_text(leaf);
  if (!node->hasVal) {
    node->set_value(text);
  } else if (concat_values) {
    node->nodeVal += '|';
    node->nodeVal += text;
  }
}

void DamoJsonBase::flatten() {
  // Children into arrays in key order (the trees are ordered by strcmp).
  for (const std::unique_ptr<DamoJsonNode>& n : nodes) {
    DamoJsonNode* node = n.get();
    int count = node->stringTree.num_strings();
    if (count == 0) continue;
    node->childNodes = (DamoJsonNode**)memAt.calloc(sizeof(DamoJsonNode*) * (size_t)count);
    node->numChildren = 0;
    node->stringTree.for_each([node](const char*, DamoJsonNode* child) {
      node->childNodes[node->numChildren++] = child;
      return 0;
    });
    node->stringTree.remove();
  }
  // Single "[*]" steps merge into their parent, parents before children.
  std::vector<DamoJsonNode*> stack{rootNode};
  while (!stack.empty()) {
    DamoJsonNode* node = stack.back();
    stack.pop_back();
    if (node != rootNode && node->numChildren == 1 && strcmp(node->childNodes[0]->nodeKey, ARRAY_KEY) == 0) {
      DamoJsonNode* absorbed = node->childNodes[0];
      if (!absorbed->hasVal) {
        std::string key = std::string(node->nodeKey) + ARRAY_KEY;
        node->nodeKey = memAt.attach(key.c_str());
      } else {
        node->nodeVal = std::move(absorbed->nodeVal);
        node->hasVal = true;
      }
      node->childNodes = absorbed->childNodes;
      node->numChildren = absorbed->numChildren;
    }
    for (int i = node->numChildren - 1; i >= 0; --i) stack.push_back(node->childNodes[i]);
  }
}

int DamoJsonBase::get_output(JsonOutput** output) {
  int count = 0;
  std::vector<std::pair<DamoJsonNode*, int>> stack{{rootNode, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    ++count;
    for (int i = node->numChildren - 1; i >= 0; --i) stack.push_back({node->childNodes[i], depth + 1});
  }
  JsonOutput* rows = (JsonOutput*)memAt.calloc(sizeof(JsonOutput) * (size_t)count);
  int row = 0;
  stack.push_back({rootNode, 0});
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    rows[row].nodeDepth = depth;
    rows[row].nodeKey = node->nodeKey;
    rows[row].nodeVal = node->hasVal ? memAt.attach(node->nodeVal.c_str()) : nullptr;
    ++row;
    for (int i = node->numChildren - 1; i >= 0; --i) stack.push_back({node->childNodes[i], depth + 1});
  }
  *output = rows;
  return count;
}

// ------------------------------------------------------------ whole files

DamoJson::DamoJson() = default;
DamoJson::~DamoJson() = default;

int DamoJson::init(const char* filename) {
  if (filename == nullptr || *filename == 0 || !ZodFile::exists(filename)) return -1;
  std::unique_ptr<DamoJsonValue> doc(new DamoJsonValue);
  std::string error;
  if (damo_json_parse_file(filename, doc.get(), &error) < 0) return -1;
  jsonDoc = std::move(doc);
  return 0;
}

int DamoJson::get_structure() {
  rootNode->nodeKey = ROOT_KEY;
  if (!jsonDoc) return -1;
  if (is_empty_document(*jsonDoc)) return 0;
  if (process_child_node(*jsonDoc, rootNode, false) < 0)
    return zod_error(__FILE__, __LINE__, "process_child_node(document)", -1, 0, -1);
  flatten();
  return 0;
}

// ------------------------------------------------------------ JSON lines

DamoJsonLines::DamoJsonLines() = default;
DamoJsonLines::~DamoJsonLines() = default;

int DamoJsonLines::init(const char* filename, int max_lines) {
  if (filename == nullptr || *filename == 0 || !ZodFile::exists(filename)) return -1;
  try {
    jsonLineInput.reset(new ZodFileInput(filename, 10000, true));
  } catch (const ZodException&) {
    return -1;
  }
  maxLine = max_lines - 1;
  return 0;
}

int DamoJsonLines::get_structure() {
  rootNode->nodeKey = ROOT_KEY;
  if (!jsonLineInput) return -1;
  for (VInt index = 0;; ++index) {
    const char* line = nullptr;
    VInt len = jsonLineInput->read_line(&line, nullptr);
    if (len < 0) break;
    DamoJsonValue value;
    std::string error;
    if (damo_json_parse(line, (size_t)len, &value, &error) < 0)
      throw ZodException("Invalid JSON line", "line %ld: %s", (long)index + 1, error.c_str());
    if (process_child_node(value, rootNode, false) < 0)
      return zod_error(__FILE__, __LINE__, "process_child_node(line)", -1, 0, -1);
    if (index >= maxLine) break;
  }
  flatten();
  return 0;
}
