// Dialect translator: tokenizes the hub's SQL and rewrites the tokens, so a
// quote inside a text or a keyword inside a name is never touched.
#include "yhb_translate.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "yhb.h"

namespace {

// kString is double-quoted text and kLiteral is single-quoted text.
enum class Kind { kName, kString, kLiteral, kNumber, kMarker, kPunct };

struct Token {
  // Kept so that the output reproduces the input's spacing token by token.
  std::string space;  // white space in front of the token
  std::string text;   // text as it goes out
  std::string value;  // a string's value, a name's text
  Kind kind;
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '@';
}

// Each quote is doubled: it's becomes 'it''s'.
std::string singleQuoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Reads a text closed by `quote`, where a doubled quote stands for one.
bool readQuoted(const std::string& in, size_t* at, char quote, std::string* value) {
  // Starts just after the opening quote at *at. On success *at moves past the closing quote; with
  // no closing quote it returns false and leaves *at unchanged.
  size_t i = *at + 1;
  value->clear();
  while (i < in.size()) {
    if (in[i] == quote) {
      if (i + 1 < in.size() && in[i + 1] == quote) {
        *value += quote;
        i += 2;
        continue;
      }
      *at = i + 1;
      return true;
    }
    *value += in[i++];
  }
  return false;
}

int tokenize(const std::string& in, std::vector<Token>* tokens, std::string* trailing,
             std::string* error) {
  std::string space;
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      space += c;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < in.size() && in[i + 1] == '-') {  // comment to the line end
      while (i < in.size() && in[i] != '\n') ++i;
      // A comment becomes one space so the tokens on either side stay apart; its newline is read
      // by the next pass as ordinary white space.
      space += ' ';
      continue;
    }
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      size_t end = in.find("*/", i + 2);
      if (end == std::string::npos) {
        *error = "unterminated comment";
        return YHB_SQL_ERROR;
      }
      i = end + 2;
      space += ' ';
      continue;
    }
    Token t;
    t.space = space;
    space.clear();
    // N directly followed by a double quote opens national text; any other N starts a name.
    bool national = (c == 'N' || c == 'n') && i + 1 < in.size() && in[i + 1] == '"';
    if (c == '"' || national) {
      if (national) ++i;
      if (!readQuoted(in, &i, '"', &t.value)) {
        *error = "unterminated text";
        return YHB_SQL_ERROR;
      }
      t.kind = Kind::kString;
      // Double-quoted text goes out as a single-quoted SQL string: "a'b" becomes 'a''b'.
      t.text = singleQuoted(t.value);
    } else if (c == '\'') {
      size_t start = i;
      if (!readQuoted(in, &i, '\'', &t.value)) {
        *error = "unterminated text";
        return YHB_SQL_ERROR;
      }
      t.kind = Kind::kLiteral;
      // Single-quoted text goes out exactly as written.
      t.text = in.substr(start, i - start);
    } else if (isNameStart(c)) {
      size_t start = i;
      while (i < in.size()) {
        while (i < in.size() && isNameChar(in[i])) ++i;
        // A dot joins the parts only when a name start follows it, so A.B.C is one token while A.1
        // stops at A.
        if (i + 1 < in.size() && in[i] == '.' && isNameStart(in[i + 1])) {
          ++i;
          continue;
        }
        break;
      }
      t.kind = Kind::kName;
      t.value = t.text = in.substr(start, i - start);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = i;
      while (i < in.size() && (std::isalnum(static_cast<unsigned char>(in[i])) || in[i] == '.')) ++i;
      t.kind = Kind::kNumber;
      t.value = t.text = in.substr(start, i - start);
    } else if (c == '?') {
      t.kind = Kind::kMarker;
      t.text = "?";
      ++i;
    } else {
      // A listed pair wins over its first character; any other character becomes a one-character
      // punctuation token.
      static const char* const kPairs[] = {"<>", "<=", ">=", "!=", "||", "=="};
      t.kind = Kind::kPunct;
      t.text = std::string(1, c);
      for (const char* p : kPairs) {
        if (in.compare(i, 2, p) == 0) t.text = p;
      }
      i += t.text.size();
      t.value = t.text;
    }
    tokens->push_back(std::move(t));
  }
  *trailing = space;
  return YHB_OK;
}

bool isWord(const Token& t, const char* word) {
  // Names match without regard to case, on their original value rather than the renamed text.
  return t.kind == Kind::kName && strcasecmp(t.value.c_str(), word) == 0;
}
bool isPunct(const Token& t, const char* p) { return t.kind == Kind::kPunct && t.text == p; }

bool isComparison(const Token& t) {
  static const char* const kOps[] = {"=", "==", "<>", "!=", "<", ">", "<=", ">="};
  for (const char* op : kOps) {
    if (isPunct(t, op)) return true;
  }
  // LIKE counts as a comparison, so the name before it can supply a marker's column.
  return isWord(t, "LIKE");
}

std::string lastPart(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// "A.B" -> "A__B"; "A.B.C" -> "A__B.C".
std::string renamed(const std::string& name) {
  // Only the first dot is replaced.
  size_t first = name.find('.');
  if (first == std::string::npos) return name;
  return name.substr(0, first) + "__" + name.substr(first + 1);
}

class Rewriter {
 public:
  Rewriter(const std::vector<Token>& in, YHB_Translation* out, std::string* error)
      : in_(in), out_(out), error_(error) {}

  // The clause handlers move i_ onto the last token they consumed; the loop's increment then steps
  // past it.
  int run() {
    for (i_ = 0; i_ < in_.size(); ++i_) {
      const Token& t = in_[i_];
      int rc = YHB_OK;
      // AT, HISTORY and SYSTEM.PARMA are special only when "(" follows directly. SYSTEM.PARMA
      // reaches here as one token because the tokenizer joins dotted names.
      if (isWord(t, "AT") && next("(")) {
        rc = atClause();
      } else if (isWord(t, "HISTORY") && next("(")) {
        rc = historyClause();
      } else if (isWord(t, "SYSTEM.PARMA") && next("(")) {
        rc = parma();
      } else if (isPunct(t, ";")) {
        // A ";" is accepted only as the very last token and is never emitted.
        if (i_ + 1 != in_.size()) {
          *error_ = "text after the end of the statement";
          return YHB_SQL_ERROR;
        }
      } else if (t.kind == Kind::kMarker) {
        marker(t);
      } else {
        plain(t);
      }
      if (rc != YHB_OK) return rc;
    }
    return YHB_OK;
  }

  std::vector<Token> emitted;

 private:
  bool next(const char* p) const { return i_ + 1 < in_.size() && isPunct(in_[i_ + 1], p); }

  // AT('a', b, "c") records a, b and c and emits nothing, so the whole clause leaves the SQL. An
  // empty list or a trailing comma leaves wantItem set and is refused.
  int atClause() {
    size_t j = i_ + 2;
    bool wantItem = true;
    for (; j < in_.size() && !isPunct(in_[j], ")"); ++j) {
      const Token& t = in_[j];
      if (wantItem && (t.kind == Kind::kString || t.kind == Kind::kName || t.kind == Kind::kLiteral)) {
        out_->at.push_back(t.value);
        wantItem = false;
      } else if (!wantItem && isPunct(t, ",")) {
        wantItem = true;
      } else {
        break;
      }
    }
    if (j >= in_.size() || !isPunct(in_[j], ")") || wantItem) {
      *error_ = "malformed AT clause";
      return YHB_SQL_ERROR;
    }
    i_ = j;
    return YHB_OK;
  }

  int historyClause() {
    // Needs the exact form HISTORY() after a table has been emitted. The emitted table token is
    // renamed in place, e.g. APPL__T becomes APPL__T__HIST, and out's table is renamed too when it
    // names the same token text.
    if (i_ + 2 >= in_.size() || !isPunct(in_[i_ + 2], ")") || tableToken_ < 0) {
      *error_ = "malformed HISTORY()";
      return YHB_SQL_ERROR;
    }
    out_->history = true;
    Token& table = emitted[static_cast<size_t>(tableToken_)];
    if (out_->table == table.text) out_->table += "__HIST";
    table.text += "__HIST";
    i_ += 2;
    return YHB_OK;
  }

  int parma() {
    // ( name , value , length )
    size_t j = i_ + 2;
    // Only the length must be a number; name and value also accept texts, literals and names. A
    // refused token is not consumed.
    auto item = [&](bool number) -> const Token* {
      if (j >= in_.size()) return nullptr;
      const Token& t = in_[j];
      bool ok = number ? t.kind == Kind::kNumber
                       : (t.kind == Kind::kString || t.kind == Kind::kLiteral ||
                          t.kind == Kind::kName || t.kind == Kind::kNumber);
      if (!ok) return nullptr;
      ++j;
      return &t;
    };
    auto punct = [&](const char* p) {
      if (j < in_.size() && isPunct(in_[j], p)) {
        ++j;
        return true;
      }
      return false;
    };
    const Token* name = item(false);
    const Token* value = name && punct(",") ? item(false) : nullptr;
    const Token* length = value && punct(",") ? item(true) : nullptr;
    if (!length || !punct(")")) {
      *error_ = "malformed SYSTEM.PARMA";
      return YHB_SQL_ERROR;
    }
    // The length goes through atoi, so a token like 12abc gives 12.
    out_->parmas.push_back({name->value, value->value, std::atoi(length->value.c_str())});
    // The whole call is replaced by the number 1, keeping the white space that stood before it.
    emitted.push_back({in_[i_].space, "1", "1", Kind::kNumber});
    // Leaves i_ on the closing ")" so that run's increment moves past it.
    i_ = j - 1;
    return YHB_OK;
  }

  void marker(const Token& t) {
    std::string column;
    size_t n = emitted.size();
    // T.C > ? takes C, the last part of the name before the comparison.
    if (n >= 2 && isComparison(emitted[n - 1]) && emitted[n - 2].kind == Kind::kName) {
      column = lastPart(emitted[n - 2].value);
    } else if (inValues_ && depth_ == 1 && valuePos_ < insertColumns_.size()) {
      column = insertColumns_[valuePos_];
    }
    // Exactly one entry per marker, empty when no column is known, so the list lines up with the
    // markers in order.
    out_->markerColumns.push_back(column);
    emitted.push_back(t);
  }

  void plain(const Token& in) {
    Token t = in;
    // The output text is renamed (A.B becomes A__B), while value keeps the hub name for later
    // matches.
    if (t.kind == Kind::kName) t.text = renamed(t.value);
    bool tableHere = false;
    if (t.kind == Kind::kName && !emitted.empty()) {
      const Token& before = emitted.back();
      tableHere = isWord(before, "FROM") || isWord(before, "INTO") || isWord(before, "UPDATE") ||
                  isWord(before, "JOIN");
    }
    // INSERT INTO T (C1, C2) VALUES (?, ?): the column of each value position.
    if (isPunct(t, "(")) {
      ++depth_;
      // Collects columns only from the first parenthesis directly after INTO T, and only before
      // any VALUES.
      if (depth_ == 1 && emitted.size() >= 2 && isWord(emitted[emitted.size() - 2], "INTO") &&
          !seenValues_) {
        collecting_ = true;
      }
      // VALUES immediately before "(" starts counting value positions from 0.
      if (!emitted.empty() && isWord(emitted.back(), "VALUES") && depth_ == 1) {
        inValues_ = true;
        valuePos_ = 0;
      }
    } else if (isPunct(t, ")")) {
      // Closing at depth 1 ends both the column list and the value list.
      if (depth_ == 1) collecting_ = inValues_ = false;
      if (depth_ > 0) --depth_;
    } else if (isPunct(t, ",") && inValues_ && depth_ == 1) {
      ++valuePos_;
    } else if (collecting_ && depth_ == 1 && t.kind == Kind::kName) {
      insertColumns_.push_back(lastPart(t.value));
    }
    if (isWord(t, "VALUES")) seenValues_ = true;
    emitted.push_back(t);
    if (tableHere) {
      tableToken_ = static_cast<int>(emitted.size()) - 1;
      // out's table stays the first table seen, while tableToken_ follows the latest one for
      // HISTORY().
      if (out_->table.empty()) out_->table = t.text;
    }
  }

  const std::vector<Token>& in_;
  YHB_Translation* out_;
  std::string* error_;
  size_t i_ = 0;
  int tableToken_ = -1;
  int depth_ = 0;
  bool collecting_ = false;
  bool inValues_ = false;
  bool seenValues_ = false;
  size_t valuePos_ = 0;
  std::vector<std::string> insertColumns_;
};

}  // namespace

int YHB_Translate(const std::string& hubSql, YHB_Translation* out, std::string* error) {
  *out = YHB_Translation();
  error->clear();
  std::vector<Token> tokens;
  std::string trailing;
  int rc = tokenize(hubSql, &tokens, &trailing, error);
  if (rc != YHB_OK) return rc;
  // Refuses input with no tokens, or only comments and a ";".
  if (tokens.empty() || (tokens.size() == 1 && isPunct(tokens[0], ";"))) {
    *error = "empty statement";
    return YHB_SQL_ERROR;
  }
  Rewriter rewriter(tokens, out, error);
  rc = rewriter.run();
  if (rc != YHB_OK) return rc;
  // The SQL is each emitted token's leading white space followed by its text.
  for (const Token& t : rewriter.emitted) out->sql += t.space + t.text;
  return YHB_OK;
}

std::string YHB_SqliteTableName(const std::string& hubTable, bool history) {
  // APPL.T becomes APPL__T, and APPL__T__HIST for history.
  return renamed(hubTable) + (history ? "__HIST" : "");
}
