/*
 * Parses a request's query string into a ParsedQuery. splitQueryString cuts the string into
 * key=value pairs and percent-decodes them. parseQuery then routes each pair, in order, to the
 * select parser, to a name list, or to a Scope picked by the key's dotted prefix, which collects
 * order terms, limit, offset and filters. Select text goes through the recursive-descent
 * SelectParser. Filter values, logic trees and order terms are parsed from their dot- and
 * parenthesis-separated forms, with splitTopLevel finding commas outside quotes and parentheses.
 * Every syntax error is thrown through fail as an ApiError with status 400.
 */
#include "gateway/query.h"

#include <cctype>
#include <charconv>
#include <set>

#include "gateway/api_error.h"

namespace qm::backend {
namespace {

// Caps the nesting of parentheses in splitTopLevel, select embeds and logic trees, which keeps
// recursion bounded.
constexpr int kMaxDepth = 24;

[[noreturn]] void fail(const std::string& message, const std::string& details) {
  throw ApiError(400, "PGRST100", message, details);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Removes the quotes of "..." and its backslash escapes; other text is returned as is.
std::string unquote(std::string_view text) {
  // A backslash escapes the next character only when that character is not the closing quote.
  // Example: "a\"b" gives a"b.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && i + 2 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Splits at the commas outside quotes and parentheses.
std::vector<std::string_view> splitTopLevel(std::string_view text, const std::string& context) {
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  // Inside quotes, a backslash skips the next character, so an escaped quote does not end the
  // quoted run. Parts keep their quotes and escapes for unquote to remove later. Example:
  // a,b(c,d),"e,f" gives a, b(c,d) and "e,f".
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      if (++depth > kMaxDepth) fail("failed to parse " + context, "too deeply nested");
    } else if (c == ')') {
      if (--depth < 0) fail("failed to parse " + context, "unbalanced parentheses");
    } else if (c == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) fail("failed to parse " + context, "unterminated quote");
  if (depth != 0) fail("failed to parse " + context, "unbalanced parentheses");
  // The text after the last comma always becomes a part, so empty text yields one empty part.
  parts.push_back(text.substr(start));
  return parts;
}

// Reads a select list left to right with a single cursor, position_. Each parse method consumes
// what it recognizes and leaves position_ on the next unread character, and errors report a
// 1-based position.
class SelectParser {
 public:
  explicit SelectParser(std::string_view text) : text_(text) {}

  std::vector<SelectItem> parseAll() {
    std::vector<SelectItem> items = parseItems(0);
    // Anything the top-level item list leaves unread, such as a stray ')', is an error.
    if (position_ != text_.size()) error("unexpected \"" + std::string(1, text_[position_]) + "\"");
    return items;
  }

 private:
  [[noreturn]] void error(const std::string& details) {
    fail("failed to parse select parameter (" + std::string(text_) + ")",
         details + " at position " + std::to_string(position_ + 1));
  }

  bool atEnd() const { return position_ >= text_.size(); }
  // Answers '\0' at the end so callers can compare without a bounds check.
  char peek() const { return atEnd() ? '\0' : text_[position_]; }
  bool lookingAt(std::string_view token) const {
    return startsWith(text_.substr(position_), token);
  }
  void expect(char c) {
    if (peek() != c) error(std::string("expected \"") + c + "\"");
    ++position_;
  }

  std::vector<SelectItem> parseItems(int depth) {
    if (depth > kMaxDepth) error("too deeply nested");
    std::vector<SelectItem> items;
    // An empty list is allowed both for the whole select and inside an embed's parentheses, as in
    // items().
    if (atEnd() || peek() == ')') return items;
    while (true) {
      items.push_back(parseItem(depth));
      if (peek() != ',') break;
      ++position_;
    }
    return items;
  }

  std::string parseIdentifier() {
    // A quoted name may hold any character, with backslash escapes. An unquoted name ends at
    // punctuation that has meaning in the grammar, at a control character, or at "->".
    if (peek() == '"') {
      std::string out;
      ++position_;
      while (!atEnd() && peek() != '"') {
        if (peek() == '\\' && position_ + 1 < text_.size()) ++position_;
        out += text_[position_++];
      }
      expect('"');
      if (out.empty()) error("empty name");
      return out;
    }
    std::size_t start = position_;
    while (!atEnd()) {
      char c = peek();
      if (c == ',' || c == '(' || c == ')' || c == '!' || c == ':' || c == '"' || c == '.' ||
          c == '*' || static_cast<unsigned char>(c) < 0x20 || lookingAt("->")) {
        break;
      }
      ++position_;
    }
    if (position_ == start) error("expected a name");
    return std::string(text_.substr(start, position_ - start));
  }

  void parseJsonPath(FieldPath& field) {
    while (lookingAt("->")) {
      JsonStep step;
      position_ += 2;
      // A third '>' after "->" marks a "->>" step, which reads the value as text.
      if (peek() == '>') {
        step.asText = true;
        ++position_;
      }
      step.key = parseIdentifier();
      field.json.push_back(std::move(step));
    }
  }

  void parseHints(SelectItem& item) {
    while (peek() == '!') {
      ++position_;
      std::string hint = parseIdentifier();
      // inner and left set the join kind and may repeat, with the last one winning; any other word
      // is taken as the single relationship hint.
      if (hint == "inner") {
        item.inner = true;
      } else if (hint == "left") {
        item.inner = false;
      } else if (item.hint.empty()) {
        item.hint = std::move(hint);
      } else {
        error("more than one hint");
      }
    }
  }

  SelectItem parseItem(int depth) {
    SelectItem item;
    // The first characters tell the forms apart: "..." spreads an embed, "*" selects all, and
    // anything else starts with a name.
    if (lookingAt("...")) {
      position_ += 3;
      item.kind = SelectItem::Kind::kSpread;
      item.relation = parseIdentifier();
      parseHints(item);
      expect('(');
      item.children = parseItems(depth + 1);
      expect(')');
      return item;
    }
    if (peek() == '*') {
      ++position_;
      item.kind = SelectItem::Kind::kStar;
      return item;
    }
    std::string name = parseIdentifier();
    // A single ':' introduces an alias, while "::" is left for the cast.
    if (peek() == ':' && !lookingAt("::")) {
      ++position_;
      item.alias = std::move(name);
      name = parseIdentifier();
    }
    // A name followed by hints or '(' is an embedded relation, not a column.
    if (peek() == '!' || peek() == '(') {
      item.kind = SelectItem::Kind::kEmbed;
      item.relation = std::move(name);
      parseHints(item);
      expect('(');
      item.children = parseItems(depth + 1);
      expect(')');
      return item;
    }
    item.kind = SelectItem::Kind::kField;
    item.field.column = std::move(name);
    parseJsonPath(item.field);
    // Cast names take letters, digits, '_' and brackets, so int[] is accepted. Example:
    // total:amount->>value::numeric gives alias total, column amount, a text step value and cast
    // numeric.
    if (lookingAt("::")) {
      position_ += 2;
      std::size_t start = position_;
      while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' ||
                          peek() == '[' || peek() == ']')) {
        ++position_;
      }
      if (position_ == start) error("expected a type after \"::\"");
      item.cast = std::string(text_.substr(start, position_ - start));
    }
    return item;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// The operators a filter value may name after its optional "not." prefix.
const std::set<std::string, std::less<>> kOperators = {
    "eq",     "neq", "gt",         "gte", "lt",    "lte",   "like", "ilike", "match",
    "imatch", "is",  "isdistinct", "in",  "cs",    "cd",    "ov",   "sl",    "sr",
    "nxl",    "nxr", "adj",        "fts", "plfts", "phfts", "wfts"};
// Only these operators take an (any) or (all) modifier; the text-search set below takes a language
// modifier instead.
const std::set<std::string, std::less<>> kQuantifiable = {
    "eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "match", "imatch"};
const std::set<std::string, std::less<>> kTextSearch = {"fts", "plfts", "phfts", "wfts"};

std::vector<std::string> parseList(std::string_view text, const std::string& context) {
  // Example: (a,"b,c") gives a and b,c, and () gives an empty list.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
    fail("failed to parse " + context, "expected a list in parentheses");
  }
  std::string_view inner = text.substr(1, text.size() - 2);
  std::vector<std::string> values;
  if (inner.empty()) return values;
  for (std::string_view part : splitTopLevel(inner, context)) values.push_back(unquote(part));
  return values;
}

long long parseCount(std::string_view text, const std::string& name) {
  long long value = -1;
  // from_chars must consume the whole text, so 10abc, -1 and values beyond long long are all
  // refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    fail("failed to parse " + name + " parameter (" + std::string(text) + ")",
         "expected a whole number of zero or more");
  }
  return value;
}

std::vector<std::string> parseNameList(std::string_view text, const std::string& name) {
  std::vector<std::string> out;
  // Empty text splits into one empty part, so it fails as an empty column name.
  for (std::string_view part : splitTopLevel(text, name + " parameter")) {
    std::string item = unquote(part);
    if (item.empty()) fail("failed to parse " + name + " parameter", "empty column name");
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::string SelectItem::outputName() const {
  // Example: an unaliased field data->>name is output as name, and an embed uses its relation
  // name.
  if (!alias.empty()) return alias;
  if (kind == Kind::kEmbed || kind == Kind::kSpread) return relation;
  if (!field.json.empty()) return field.json.back().key;
  return field.column;
}

bool percentDecode(std::string_view text, std::string& out, bool plusIsSpace) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two characters after it. A truncated or non-hex escape makes the whole decode
      // fail, and out then holds only a partial result.
      if (i + 2 >= text.size()) return false;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> splitQueryString(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Using `<=` lets the text after the last '&' be read. Empty pairs, as in a=1&&b=2, are skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t equals = pair.find('=');
      std::string key, value;
      // A pair without '=' gets an empty value, and key and value are both decoded with '+' as a
      // space. Example: a=1&b%20c gives (a, 1) and (b c, empty).
      std::string_view rawValue =
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      if (!percentDecode(pair.substr(0, equals), key, true) ||
          !percentDecode(rawValue, value, true)) {
        fail("failed to parse the query string", "broken percent escape");
      }
      pairs.emplace_back(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::vector<SelectItem> parseSelect(std::string_view text) { return SelectParser(text).parseAll(); }

FieldPath parseFieldPath(std::string_view text) {
  FieldPath field;
  // Example: data->a->>b gives column data with steps a (JSON) and b (text); each piece may be
  // quoted.
  std::size_t arrow = text.find("->");
  field.column = unquote(text.substr(0, arrow));
  if (field.column.empty())
    fail("failed to parse the field (" + std::string(text) + ")", "empty column name");
  while (arrow != std::string_view::npos) {
    JsonStep step;
    std::size_t keyStart = arrow + 2;
    if (keyStart < text.size() && text[keyStart] == '>') {
      step.asText = true;
      ++keyStart;
    }
    arrow = text.find("->", keyStart);
    step.key = unquote(text.substr(
        keyStart, arrow == std::string_view::npos ? std::string_view::npos : arrow - keyStart));
    if (step.key.empty())
      fail("failed to parse the field (" + std::string(text) + ")", "empty JSON key");
    field.json.push_back(std::move(step));
  }
  return field;
}

Filter parseFilterValue(std::string_view column, std::string_view value) {
  const std::string context = "filter (" + std::string(column) + "=" + std::string(value) + ")";
  Filter filter;
  filter.field = parseFieldPath(column);
  std::string_view rest = value;
  // Example: not.like(any).{a*,b*} is a negated like with quantifier any and values a* and b*.
  // fts(english).cat gives language english and value cat.
  if (startsWith(rest, "not.")) {
    filter.negated = true;
    rest.remove_prefix(4);
  }
  std::size_t opEnd = 0;
  while (opEnd < rest.size() && std::islower(static_cast<unsigned char>(rest[opEnd]))) ++opEnd;
  filter.op = std::string(rest.substr(0, opEnd));
  if (!kOperators.count(filter.op)) fail("failed to parse " + context, "unknown operator");
  rest.remove_prefix(opEnd);
  if (startsWith(rest, "(")) {
    // The modifier ends at the first ')', so it cannot itself contain one.
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos) fail("failed to parse " + context, "unclosed modifier");
    std::string modifier(rest.substr(1, close - 1));
    if (kQuantifiable.count(filter.op) && (modifier == "any" || modifier == "all")) {
      filter.quantifier = modifier;
    } else if (kTextSearch.count(filter.op) && !modifier.empty()) {
      filter.language = modifier;
    } else {
      fail("failed to parse " + context, "unknown modifier");
    }
    rest.remove_prefix(close + 1);
  }
  if (!startsWith(rest, ".")) fail("failed to parse " + context, "expected \".\" after operator");
  rest.remove_prefix(1);
  // The operator decides the value's shape: in takes a parenthesized list, a quantifier takes a
  // brace list, and everything else takes one value with its quotes removed.
  if (filter.op == "in") {
    filter.values = parseList(rest, context);
  } else if (!filter.quantifier.empty()) {
    std::string_view list = rest;
    if (list.size() < 2 || list.front() != '{' || list.back() != '}') {
      fail("failed to parse " + context, "expected a list in braces");
    }
    std::string_view inner = list.substr(1, list.size() - 2);
    if (!inner.empty()) {
      for (std::string_view part : splitTopLevel(inner, context)) {
        filter.values.push_back(unquote(part));
      }
    }
  } else {
    filter.value = unquote(rest);
    // is accepts only a fixed set of words, checked after unquoting.
    if (filter.op == "is") {
      static const std::set<std::string, std::less<>> kIsValues = {"null", "not_null", "true",
                                                                   "false", "unknown"};
      if (!kIsValues.count(filter.value))
        fail("failed to parse " + context, "is accepts null, true, false or unknown");
    }
  }
  return filter;
}

namespace {

Filter parseLogicItem(std::string_view item, int depth);

// Each call is one level deeper, and past kMaxDepth the tree is refused before recursing further.
Filter parseLogicChildren(bool isAnd, bool negated, std::string_view inner, int depth) {
  if (depth > kMaxDepth) fail("failed to parse logic tree", "too deeply nested");
  Filter tree;
  tree.kind = isAnd ? Filter::Kind::kAnd : Filter::Kind::kOr;
  tree.negated = negated;
  if (inner.empty())
    fail("failed to parse logic tree (" + std::string(inner) + ")", "empty condition list");
  for (std::string_view part : splitTopLevel(inner, "logic tree")) {
    tree.children.push_back(parseLogicItem(part, depth + 1));
  }
  return tree;
}

Filter parseLogicItem(std::string_view item, int depth) {
  bool negated = false;
  std::string_view rest = item;
  if (startsWith(rest, "not.")) {
    negated = true;
    rest.remove_prefix(4);
  }
  // A nested and(...) or or(...), optionally under "not.", recurses; anything else is a leaf
  // filter.
  for (std::string_view keyword : {std::string_view("and("), std::string_view("or(")}) {
    if (startsWith(rest, keyword) && endsWith(rest, ")")) {
      std::string_view inner = rest.substr(keyword.size(), rest.size() - keyword.size() - 1);
      return parseLogicChildren(keyword == "and(", negated, inner, depth);
    }
  }
  // A leaf splits at its first '.' into column and operator.value. Example:
  // or=(a.eq.1,and(b.gt.2,c.is.null)) yields an or holding one leaf and a nested and of two
  // leaves.
  std::size_t dot = item.find('.');
  if (dot == std::string_view::npos || dot == 0) {
    fail("failed to parse logic tree (" + std::string(item) + ")",
         "expected column.operator.value");
  }
  return parseFilterValue(item.substr(0, dot), item.substr(dot + 1));
}

}  // namespace

Filter parseLogicTree(bool isAnd, bool negated, std::string_view value) {
  // The value must be wrapped in parentheses; the tree's own kind and negation come from the key.
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
    fail("failed to parse logic tree (" + std::string(value) + ")",
         "expected conditions in parentheses");
  }
  return parseLogicChildren(isAnd, negated, value.substr(1, value.size() - 2), 0);
}

std::vector<OrderTerm> parseOrder(std::string_view value) {
  std::vector<OrderTerm> terms;
  for (std::string_view part : splitTopLevel(value, "order parameter")) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The field may hold "->" but never ".", so the pieces split at dots.
    while (true) {
      std::size_t dot = part.find('.', start);
      pieces.push_back(part.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    auto malformed = [&] {
      fail("failed to parse order parameter (" + std::string(value) + ")",
           "expected [embed(]column[)][.asc|.desc][.nullsfirst|.nullslast]");
    };
    // More than three pieces is always malformed, since a term is the field plus at most two
    // modifiers.
    if (pieces.size() > 3) malformed();
    OrderTerm term;
    std::string_view field = pieces[0];
    // Example: category(name).desc.nullslast gives relation category, column name, descending
    // order and nulls last.
    if (std::size_t open = field.find('('); open != std::string_view::npos) {
      // A column of a to-one embed: "category(name)".
      if (open == 0 || field.back() != ')' || field.find('(', open + 1) != std::string_view::npos)
        malformed();
      term.relation = unquote(field.substr(0, open));
      field = field.substr(open + 1, field.size() - open - 2);
    }
    if (field.find_first_of("()") != std::string_view::npos) malformed();
    term.field = parseFieldPath(field);
    // Modifiers apply in order, so a later one overrides an earlier one of the same kind, as in
    // asc.desc.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i] == "asc") {
        term.descending = false;
      } else if (pieces[i] == "desc") {
        term.descending = true;
      } else if (pieces[i] == "nullsfirst") {
        term.nullsFirst = true;
      } else if (pieces[i] == "nullslast") {
        term.nullsFirst = false;
      } else {
        fail("failed to parse order parameter (" + std::string(value) + ")",
             "unknown order modifier \"" + std::string(pieces[i]) + "\"");
      }
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

ParsedQuery parseQuery(const std::vector<std::pair<std::string, std::string>>& pairs,
                       const std::function<bool(const std::string&)>& isArgument) {
  ParsedQuery query;
  for (const auto& [key, value] : pairs) {
    // Function arguments take precedence over every reserved key, and an empty isArgument treats
    // no key as an argument.
    if (isArgument && isArgument(key)) {
      query.arguments.emplace_back(key, value);
      continue;
    }
    if (key == "select") {
      query.hasSelect = true;
      // A repeated select replaces the earlier one.
      query.select = parseSelect(value);
      continue;
    }
    if (key == "on_conflict") {
      query.onConflict = parseNameList(value, "on_conflict");
      continue;
    }
    if (key == "columns") {
      query.columns = parseNameList(value, "columns");
      continue;
    }
    // Scoped keys: "order", "items.order", "or", "items.not.or", "limit", ...
    std::string path;
    std::string last = key;
    std::size_t arrow = key.find("->");
    // Only dots before the first "->" can separate a scope, since dots after it belong to JSON
    // keys.
    std::size_t dot = key.substr(0, arrow).rfind('.');
    // Logic keys contain dots themselves, so they are matched whole or as a suffix before the
    // general split. Example: items.not.or gives path items and last not.or, while a bare or stays
    // in the root scope, whose path is empty.
    for (std::string_view logic : {"not.and", "not.or", "and", "or"}) {
      if (key == logic) {
        last = key;
        dot = std::string::npos;
        break;
      }
      std::string suffix = "." + std::string(logic);
      if (endsWith(key, suffix)) {
        path = key.substr(0, key.size() - suffix.size());
        last = std::string(logic);
        dot = std::string::npos;
        break;
      }
    }
    // Otherwise the text after the last scoping dot names the parameter. Example: items.order
    // gives path items and last order, and name gives the root scope and a filter on name.
    if (dot != std::string::npos) {
      path = key.substr(0, dot);
      last = key.substr(dot + 1);
    }
    if (last.empty()) fail("failed to parse the query string", "empty parameter name");
    // Scopes are created on first use.
    Scope& scope = query.scopes[path];
    if (last == "order") {
      // Order terms from repeated keys add up, while a repeated limit or offset overwrites the
      // earlier value.
      for (OrderTerm& term : parseOrder(value)) scope.order.push_back(std::move(term));
    } else if (last == "limit") {
      scope.limit = parseCount(value, "limit");
    } else if (last == "offset") {
      scope.offset = parseCount(value, "offset");
    } else if (last == "and" || last == "or" || last == "not.and" || last == "not.or") {
      bool negated = startsWith(last, "not.");
      scope.filters.push_back(parseLogicTree(endsWith(last, "and"), negated, value));
    } else {
      // Any key not recognized above is a filter on the column it names.
      scope.filters.push_back(parseFilterValue(last, value));
    }
  }
  return query;
}

}  // namespace qm::backend
