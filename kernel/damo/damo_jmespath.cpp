// JMESPath: the lexer, the parser (top-down operator precedence) and the
// entry points; evaluation is in damo_jmespath_eval.cpp.
#include "kernel/damo/damo_jmespath.h"

#include <charconv>
#include <cstring>
#include <deque>

#include "kernel/damo/damo_jmespath_impl.h"

using Node = DamoJmesPath::Node;
using NodeP = std::unique_ptr<Node>;

namespace {

struct SyntaxError {
  std::string what;
};

[[noreturn]] void syntax_error(size_t pos, const std::string& what) {
  throw SyntaxError{"syntax error at position " + std::to_string(pos) + ": " + what};
}

// ------------------------------------------------------------ lexer

enum Tok {
  T_END, T_IDENT, T_QIDENT, T_LITERAL, T_NUMBER, T_DOT, T_STAR, T_FLATTEN, T_FILTER, T_LBRACKET,
  T_RBRACKET, T_LBRACE, T_RBRACE, T_LPAREN, T_RPAREN, T_COMMA, T_COLON, T_PIPE, T_OR, T_AND, T_NOT,
  T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE, T_CURRENT, T_EXPREF,
};

struct Token {
  Tok type;
  size_t pos;
  std::string text;     // identifier
  DamoJsonValue value;  // literal
  int64_t number = 0;
};

// How strongly each token binds the expression on its left.
int binding_power(Tok t) {
  switch (t) {
    case T_PIPE: return 1;
    case T_OR: return 2;
    case T_AND: return 3;
    case T_EQ: case T_NE: case T_LT: case T_LE: case T_GT: case T_GE: return 5;
    case T_FLATTEN: return 9;
    case T_STAR: return 20;
    case T_FILTER: return 21;
    case T_DOT: return 40;
    case T_NOT: return 45;
    case T_LBRACE: return 50;
    case T_LBRACKET: return 55;
    case T_LPAREN: return 60;
    default: return 0;
  }
}
// Tokens binding below this end a projection's right side.
constexpr int PROJECTION_STOP = 10;

class Lexer {
public:
  explicit Lexer(std::string_view text) : s(text) {}

  // The next token; T_END at the end, again and again.
  Token next() {
    while (i < s.size() && strchr(" \t\n\r", s[i]) && s[i]) ++i;
    Token t{T_END, i, {}, {}, 0};
    if (i >= s.size()) return t;
    char c = s[i];
    if (isalpha((unsigned char)c) || c == '_') {
      size_t start = i;
      while (i < s.size() && (isalnum((unsigned char)s[i]) || s[i] == '_')) ++i;
      t.type = T_IDENT;
      t.text = std::string(s.substr(start, i - start));
    } else if (c == '-' || isdigit((unsigned char)c)) {
      number(&t);
    } else if (c == '"') {
      quoted(&t);
    } else if (c == '\'') {
      raw_string(&t);
    } else if (c == '`') {
      literal(&t);
    } else {
      t.type = punctuation();
    }
    return t;
  }

private:
  Tok punctuation() {
    char c = s[i];
    size_t at = i++;
    switch (c) {
      case '.': return T_DOT;
      case '*': return T_STAR;
      case ']': return T_RBRACKET;
      case '{': return T_LBRACE;
      case '}': return T_RBRACE;
      case '(': return T_LPAREN;
      case ')': return T_RPAREN;
      case ',': return T_COMMA;
      case ':': return T_COLON;
      case '@': return T_CURRENT;
      case '[':
        if (i < s.size() && s[i] == ']') return ++i, T_FLATTEN;
        if (i < s.size() && s[i] == '?') return ++i, T_FILTER;
        return T_LBRACKET;
      case '|':
        if (i < s.size() && s[i] == '|') return ++i, T_OR;
        return T_PIPE;
      case '&':
        if (i < s.size() && s[i] == '&') return ++i, T_AND;
        return T_EXPREF;
      case '!':
        if (i < s.size() && s[i] == '=') return ++i, T_NE;
        return T_NOT;
      case '<':
        if (i < s.size() && s[i] == '=') return ++i, T_LE;
        return T_LT;
      case '>':
        if (i < s.size() && s[i] == '=') return ++i, T_GE;
        return T_GT;
      case '=':
        if (i < s.size() && s[i] == '=') return ++i, T_EQ;
        syntax_error(at, "'=' is not an operator (use '==')");
      default:
        syntax_error(at, std::string("unexpected character '") + c + "'");
    }
  }

  void number(Token* t) {
    size_t start = i;
    if (s[i] == '-') ++i;
    while (i < s.size() && isdigit((unsigned char)s[i])) ++i;
    if (i == start + 1 && s[start] == '-') syntax_error(start, "'-' without digits");
    std::from_chars_result r = std::from_chars(s.data() + start, s.data() + i, t->number);
    if (r.ec != std::errc()) syntax_error(start, "number out of range");
    t->type = T_NUMBER;
  }

  // The text between the delimiter at i and the next one not after a
  // backslash (a backslash and the character after it kept).
  std::string until(char delim) {
    size_t start = i++;
    std::string out;
    while (i < s.size() && s[i] != delim) {
      if (s[i] == '\\' && i + 1 < s.size()) out.push_back(s[i++]);
      out.push_back(s[i++]);
    }
    if (i >= s.size()) syntax_error(start, std::string("unterminated ") + delim);
    ++i;
    return out;
  }

  static std::string replace_escaped(const std::string& text, char delim) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == delim) ++k;
      out.push_back(text[k]);
    }
    return out;
  }

  // Results are JSON, so a raw string must be text: the JSON reader checks
  // its bytes as UTF-8.
  void raw_string(Token* t) {
    size_t start = i;
    std::string text = replace_escaped(until('\''), '\'');
    std::string quoted;
    damo_json_write_string(text, &quoted);
    if (damo_json_parse(quoted.data(), quoted.size(), &t->value, nullptr) < 0)
      syntax_error(start, "a raw string that is not UTF-8");
    t->type = T_LITERAL;
  }

  void quoted(Token* t) {
    size_t start = i;
    until('"');
    std::string err;
    DamoJsonValue v;
    if (damo_json_parse(s.data() + start, i - start, &v, &err) < 0 || !v.is_string())
      syntax_error(start, "invalid quoted identifier: " + err);
    t->type = T_QIDENT;
    t->text = v.as_string();
  }

  void literal(Token* t) {
    size_t start = i;
    std::string text = replace_escaped(until('`'), '`');
    std::string err;
    if (damo_json_parse(text.data(), text.size(), &t->value, &err) < 0) {
      // An older form: a bare text stands for a string.
      size_t lead = text.find_first_not_of(" \t\n\r");
      std::string quoted = "\"" + (lead == std::string::npos ? std::string() : text.substr(lead)) + "\"";
      if (damo_json_parse(quoted.data(), quoted.size(), &t->value, nullptr) < 0)
        syntax_error(start, "invalid JSON literal: " + err);
    }
    t->type = T_LITERAL;
  }

  std::string_view s;
  size_t i = 0;
};

// ------------------------------------------------------------ parser

// Tokens are read as the parser needs them, so a refusal early in a long
// expression costs nothing for the rest.
class Parser {
public:
  explicit Parser(std::string_view text) : lexer(text) {}

  NodeP parse() {
    NodeP n = expression(0);
    if (cur().type != T_END) fail("unexpected token after the expression");
    return n;
  }

private:
  const Token& peek(size_t k) {
    while (ahead.size() <= k) ahead.push_back(lexer.next());
    return ahead[k];
  }
  const Token& cur() { return peek(0); }
  Token take() {
    peek(0);
    Token t = std::move(ahead.front());
    ahead.pop_front();
    return t;
  }
  [[noreturn]] void fail(const std::string& what) { syntax_error(cur().pos, what); }
  void match(Tok t, const char* what) {
    if (cur().type != t) fail(std::string("expected ") + what);
    take();
  }

  static NodeP make(Node::Type type) { return std::make_unique<Node>(type); }
  NodeP make(Node::Type type, NodeP a, NodeP b = nullptr, NodeP c = nullptr) {
    NodeP n = make(type);
    for (NodeP* k : {&a, &b, &c})
      if (*k) n->kids.push_back(std::move(*k));
    return settle(std::move(n));
  }
  // Sets the node's depth; refuses a tree the evaluator should not walk.
  NodeP settle(NodeP n) {
    for (const NodeP& k : n->kids) n->depth = std::max(n->depth, k->depth + 1);
    if (n->depth > DamoJmesPath::MAX_NESTING) fail("expression nested too deeply");
    return n;
  }

  NodeP expression(int rbp) {
    if (++nesting > DamoJmesPath::MAX_NESTING) fail("expression nested too deeply");
    Token t = take();
    NodeP left = nud(t);
    while (rbp < binding_power(cur().type)) {
      Token op = take();
      left = led(op, std::move(left));
    }
    --nesting;
    return left;
  }

  NodeP nud(Token& t) {
    switch (t.type) {
      case T_LITERAL: {
        NodeP n = make(Node::LITERAL);
        n->value = std::move(t.value);
        return n;
      }
      case T_IDENT:
      case T_QIDENT: {
        if (t.type == T_QIDENT && cur().type == T_LPAREN) fail("a quoted identifier cannot name a function");
        NodeP n = make(Node::FIELD);
        n->name = std::move(t.text);
        return n;
      }
      case T_STAR: {
        NodeP right = cur().type == T_RBRACKET ? make(Node::IDENTITY) : projection_rhs(binding_power(T_STAR));
        return make(Node::VALUE_PROJECTION, make(Node::IDENTITY), std::move(right));
      }
      case T_FILTER:
        return filter(make(Node::IDENTITY));
      case T_LBRACE:
        return multi_select_hash();
      case T_LPAREN: {
        NodeP n = expression(0);
        match(T_RPAREN, "')'");
        return n;
      }
      case T_FLATTEN: {
        NodeP left = make(Node::FLATTEN, make(Node::IDENTITY));
        return make(Node::PROJECTION, std::move(left), projection_rhs(binding_power(T_FLATTEN)));
      }
      case T_NOT:
        return make(Node::NOT, expression(binding_power(T_NOT)));
      case T_LBRACKET:
        if (cur().type == T_NUMBER || cur().type == T_COLON) return project_if_slice(make(Node::IDENTITY), index());
        if (cur().type == T_STAR && peek(1).type == T_RBRACKET) {
          take();
          take();
          return make(Node::PROJECTION, make(Node::IDENTITY), projection_rhs(binding_power(T_STAR)));
        }
        return multi_select_list();
      case T_CURRENT:
        return make(Node::CURRENT);
      case T_EXPREF:
        return make(Node::EXPREF, expression(binding_power(T_EXPREF)));
      case T_END:
        syntax_error(t.pos, "unexpected end of expression");
      default:
        syntax_error(t.pos, "unexpected token");
    }
  }

  NodeP led(Token& op, NodeP left) {
    switch (op.type) {
      case T_DOT:
        if (cur().type != T_STAR) {
          NodeP right = dot_rhs(binding_power(T_DOT));
          if (left->type == Node::SUBEXPR) {
            // Only the new link can deepen a chain.
            left->depth = std::max(left->depth, right->depth + 1);
            if (left->depth > DamoJmesPath::MAX_NESTING) fail("expression nested too deeply");
            left->kids.push_back(std::move(right));
            return left;
          }
          return make(Node::SUBEXPR, std::move(left), std::move(right));
        }
        take();
        return make(Node::VALUE_PROJECTION, std::move(left), projection_rhs(binding_power(T_DOT)));
      case T_PIPE:
        return make(Node::PIPE, std::move(left), expression(binding_power(T_PIPE)));
      case T_OR:
        return make(Node::OR, std::move(left), expression(binding_power(T_OR)));
      case T_AND:
        return make(Node::AND, std::move(left), expression(binding_power(T_AND)));
      case T_LPAREN:
        return function(op, std::move(left));
      case T_FILTER:
        return filter(std::move(left));
      case T_EQ: case T_NE: case T_LT: case T_LE: case T_GT: case T_GE: {
        NodeP n = make(Node::COMPARE, std::move(left), expression(binding_power(op.type)));
        static const Node::Cmp CMPS[] = {Node::EQ, Node::NE, Node::LT, Node::LE, Node::GT, Node::GE};
        n->cmp = CMPS[op.type - T_EQ];
        return n;
      }
      case T_FLATTEN: {
        NodeP flat = make(Node::FLATTEN, std::move(left));
        return make(Node::PROJECTION, std::move(flat), projection_rhs(binding_power(T_FLATTEN)));
      }
      case T_LBRACKET:
        if (cur().type == T_NUMBER || cur().type == T_COLON) return project_if_slice(std::move(left), index());
        match(T_STAR, "a number, ':' or '*' after '['");
        match(T_RBRACKET, "']'");
        return make(Node::PROJECTION, std::move(left), projection_rhs(binding_power(T_STAR)));
      default:
        syntax_error(op.pos, "unexpected token");
    }
  }

  NodeP function(const Token& paren, NodeP left) {
    if (left->type != Node::FIELD) syntax_error(paren.pos, "'(' must follow a function name");
    NodeP n = make(Node::FUNCTION);
    n->name = std::move(left->name);
    n->fn = damo_jmes::find_function(n->name);
    if (n->fn < 0) syntax_error(paren.pos, "unknown function " + n->name + "()");
    while (cur().type != T_RPAREN) {
      n->kids.push_back(expression(0));
      if (cur().type == T_COMMA) {
        take();
        if (cur().type == T_RPAREN) fail("an argument must follow ','");
      } else if (cur().type != T_RPAREN) {
        fail("expected ',' or ')'");
      }
    }
    take();
    if (!damo_jmes::takes_arguments(n->fn, n->kids.size()))
      syntax_error(paren.pos, std::to_string(n->kids.size()) + " arguments for " +
                                  damo_jmes::function_signature(n->fn));
    return settle(std::move(n));
  }

  NodeP filter(NodeP left) {
    NodeP cond = expression(0);
    match(T_RBRACKET, "']'");
    NodeP right = cur().type == T_FLATTEN ? make(Node::IDENTITY) : projection_rhs(binding_power(T_FILTER));
    return make(Node::FILTER_PROJECTION, std::move(left), std::move(right), std::move(cond));
  }

  NodeP projection_rhs(int rbp) {
    Tok t = cur().type;
    if (binding_power(t) < PROJECTION_STOP) return make(Node::IDENTITY);
    if (t == T_LBRACKET || t == T_FILTER) return expression(rbp);
    if (t == T_DOT) {
      take();
      return dot_rhs(rbp);
    }
    fail("unexpected token after a projection");
  }

  NodeP dot_rhs(int rbp) {
    Tok t = cur().type;
    if (t == T_IDENT || t == T_QIDENT || t == T_STAR) return expression(rbp);
    if (t == T_LBRACKET) {
      take();
      return multi_select_list();
    }
    if (t == T_LBRACE) {
      take();
      return multi_select_hash();
    }
    fail("expected an identifier, '*', '[' or '{' after '.'");
  }

  // After '[': [number] or a slice [start:stop:step].
  NodeP index() {
    if (cur().type == T_COLON || peek(1).type == T_COLON) return slice();
    NodeP n = make(Node::INDEX);
    n->num[0] = take().number;
    match(T_RBRACKET, "']'");
    return n;
  }

  NodeP slice() {
    NodeP n = make(Node::SLICE);
    int part = 0;
    while (cur().type != T_RBRACKET) {
      if (cur().type == T_COLON) {
        if (++part == 3) fail("a slice has at most three parts");
        take();
      } else if (cur().type == T_NUMBER && !n->has[part]) {
        n->has[part] = true;
        n->num[part] = take().number;
      } else {
        fail("expected a number, ':' or ']' in a slice");
      }
    }
    take();
    if (n->has[2] && n->num[2] == 0) fail("a slice step cannot be 0");
    return n;
  }

  NodeP project_if_slice(NodeP left, NodeP right) {
    bool is_slice = right->type == Node::SLICE;
    NodeP idx = make(Node::INDEX_EXPR, std::move(left), std::move(right));
    if (!is_slice) return idx;
    return make(Node::PROJECTION, std::move(idx), projection_rhs(binding_power(T_STAR)));
  }

  // After '['.
  NodeP multi_select_list() {
    NodeP n = make(Node::MULTI_LIST);
    for (;;) {
      n->kids.push_back(expression(0));
      if (cur().type == T_RBRACKET) break;
      match(T_COMMA, "',' or ']'");
    }
    take();
    return settle(std::move(n));
  }

  // After '{'.
  NodeP multi_select_hash() {
    NodeP n = make(Node::MULTI_HASH);
    for (;;) {
      if (cur().type != T_IDENT && cur().type != T_QIDENT) fail("expected a key");
      n->keys.push_back(take().text);
      match(T_COLON, "':'");
      n->kids.push_back(expression(0));
      if (cur().type == T_RBRACE) break;
      match(T_COMMA, "',' or '}'");
    }
    take();
    return settle(std::move(n));
  }

  Lexer lexer;
  std::deque<Token> ahead;
  int nesting = 0;
};

}  // namespace

DamoJmesPath::DamoJmesPath(std::string text, std::unique_ptr<Node> tree)
    : source(std::move(text)), root(std::move(tree)) {}

DamoJmesPath::~DamoJmesPath() = default;

std::unique_ptr<DamoJmesPath> DamoJmesPath::compile(std::string_view expr, std::string* error) {
  try {
    NodeP tree = Parser(expr).parse();
    return std::unique_ptr<DamoJmesPath>(new DamoJmesPath(std::string(expr), std::move(tree)));
  } catch (const SyntaxError& e) {
    if (error) *error = e.what;
    return nullptr;
  }
}

int DamoJmesPath::search(const DamoJsonValue& doc, DamoJsonValue* out, std::string* error) const {
  try {
    *out = damo_jmes::search(*root, doc);
    return 0;
  } catch (const damo_jmes::EvalError& e) {
    if (error) *error = e.what;
    return -1;
  }
}
