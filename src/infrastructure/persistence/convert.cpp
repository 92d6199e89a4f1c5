// MySQL migration statements made acceptable to SQLite. The files are
// written for MySQL (engine tails, inline keys, AUTO_INCREMENT, ENUM,
// multi-clause ALTER, aliased UPDATE and DELETE); this turns each statement
// into what SQLite runs, by patterns on the text. A plain INSERT becomes
// INSERT OR IGNORE, so a migration never overwrites a row already there.
#include "infrastructure/persistence/convert.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "infrastructure/persistence/migrate.h"
#include "lib/core/text.h"

namespace kovra::db {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string unbackquote(std::string_view s) {
  std::string t = trim(s);
  t.erase(std::remove(t.begin(), t.end(), '`'), t.end());
  return trim(t);
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !isBlank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Splits at commas outside single-quoted literals and parentheses.
std::vector<std::string> splitTopLevel(std::string_view s) {
  std::vector<std::string> out;
  bool lit = false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') lit = !lit;
    if (lit) continue;
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == ',' && depth == 0) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(s.substr(start));
  return out;
}

bool startsStatement(std::string_view line) {
  std::string t = trim(line);
  if (t.empty() || t.starts_with("--") || t.starts_with("/*")) return false;
  const std::string u = upperAscii(t);
  for (const char* kw : {"CREATE ", "ALTER ", "INSERT ", "UPDATE ", "DELETE ", "DROP ", "REPLACE ", "SET ",
                         "GRANT ", "TRUNCATE ", "RENAME "})
    if (u.starts_with(kw)) return true;
  return false;
}

// MySQL backslash escapes inside '...' literals, in SQL's own spelling.
std::string unescapeLiterals(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool lit = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      lit = !lit;
      out += c;
      continue;
    }
    if (lit && c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case '\'': out += "''"; break;
        case '0': break;
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default:
          out += '\\';
          out += n;
      }
      continue;
    }
    out += c;
  }
  return out;
}

// CONCAT(a, b) → a || b and IFNULL(a, b) → COALESCE(a, b), innermost
// included: the search restarts on the rewritten text.
std::string rewriteCalls(std::string text) {
  static const RE2 re(R"((?i)\b(CONCAT|IFNULL)\s*\()");
  for (;;) {
    re2::StringPiece in(text), whole, name;
    if (!re.Match(in, 0, text.size(), RE2::UNANCHORED, &whole, 2)) return text;
    name = re2::StringPiece(whole.data(), 6);
    const std::size_t from = static_cast<std::size_t>(whole.data() - text.data());
    const std::size_t open = from + whole.size() - 1;
    bool lit = false;
    int depth = 0;
    std::size_t close = std::string::npos;
    for (std::size_t i = open; i < text.size(); ++i) {
      if (text[i] == '\'') lit = !lit;
      if (lit) continue;
      if (text[i] == '(') ++depth;
      else if (text[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) return text;
    auto args = splitTopLevel(std::string_view(text).substr(open + 1, close - open - 1));
    for (auto& a : args) a = trim(a);
    std::string rep;
    if (igualSinCasoAscii(std::string_view(name.data(), name.size()), "CONCAT")) {
      for (std::size_t i = 0; i < args.size(); ++i) rep += (i ? " || " : "") + args[i];
    } else {
      rep = "COALESCE(" + args[0] + (args.size() > 1 ? ", " + args[1] : "") + ")";
    }
    text.replace(from, close + 1 - from, rep);
  }
}

std::string removeUpdateAlias(const std::string& s) {
  static const RE2 re(R"((?is)^(UPDATE\s+`?[A-Za-z0-9_]+`?)(\s+)(`?([A-Za-z0-9_]+)`?)(\s*)(\n|,|LEFT\b|INNER\b|JOIN\b|WHERE\b|SET\b|$))");
  re2::StringPiece head, ws, alias, bare;
  if (!RE2::PartialMatch(s, re, &head, &ws, &alias, &bare)) return s;
  // A keyword where an alias would stand is the statement going on.
  for (const char* kw : {"SET", "WHERE", "LEFT", "INNER", "JOIN"})
    if (igualSinCasoAscii(std::string_view(bare.data(), bare.size()), kw)) return s;
  std::string out(head);
  out += s.substr(static_cast<std::size_t>(alias.data() + alias.size() - s.data()));
  return out;
}

std::string rewriteMultiDelete(const std::string& s) {
  static const RE2 re(
      R"((?is)^DELETE\s+`?([A-Za-z0-9_]+)`?\s+FROM\s+`?([A-Za-z0-9_]+)`?\s+`?([A-Za-z0-9_]+)`?\s+JOIN\s+`?([A-Za-z0-9_]+)`?\s+`?([A-Za-z0-9_]+)`?\s+ON\s+(.+?)\s+WHERE\s+(.+)$)");
  std::string del, t1, a1, t2, b, on, where;
  if (!RE2::FullMatch(s, re, &del, &t1, &a1, &t2, &b, &on, &where) || del != a1) return s;
  const RE2 ref("\\b" + RE2::QuoteMeta(del) + "\\.");
  RE2::GlobalReplace(&on, ref, t1 + ".");
  RE2::GlobalReplace(&where, ref, t1 + ".");
  return "DELETE FROM `" + t1 + "` WHERE EXISTS (SELECT 1 FROM `" + t2 + "` `" + b + "` WHERE " + trim(on) +
         " AND (" + trim(where) + "))";
}

// Column-definition tails SQLite does not know.
void cleanDefinition(std::string& line) {
  static const RE2 charset(R"((?i)\s*CHARACTER\s+SET\s+[A-Za-z0-9_]+(\s+COLLATE\s+[A-Za-z0-9_]+)?)");
  static const RE2 collate(R"((?i)\s*COLLATE\s+[A-Za-z0-9_]+)");
  static const RE2 onUpdate(R"((?i)\s*ON\s+UPDATE\s+CURRENT_TIMESTAMP(\s*\(\s*\))?)");
  static const RE2 comment(R"((?i)\s*COMMENT\s+'(?:[^']|'')*')");
  static const RE2 after(R"((?i)\s*AFTER\s+`?[A-Za-z0-9_]+`?)");
  RE2::GlobalReplace(&line, charset, "");
  RE2::GlobalReplace(&line, collate, "");
  RE2::GlobalReplace(&line, onUpdate, "");
  RE2::GlobalReplace(&line, comment, "");
  RE2::GlobalReplace(&line, after, "");
}

void enumToText(std::string& line) {
  static const RE2 re(R"((?i)\b(?:enum|set)\s*\([^)]*\))");
  RE2::GlobalReplace(&line, re, "text");
}

bool isIntegerType(std::string_view word) {
  std::string w = upperAscii(word);
  if (auto p = w.find('('); p != std::string::npos) w.resize(p);
  for (const char* t : {"INT", "INTEGER", "BIGINT", "MEDIUMINT", "SMALLINT", "TINYINT", "SERIAL"})
    if (w == t) return true;
  return false;
}

std::string indexStatement(bool unique, const std::string& table, const std::string& key, const std::string& cols) {
  return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS idx_" + table + "_" + key +
         " ON " + table + " (" + cols + ")";
}

void addOnce(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

}  // namespace

std::vector<std::string> splitSQL(std::string_view text) {
  std::vector<std::string> chunks;
  std::string buf;
  for (const std::string& line : lines(text)) {
    if (!buf.empty() && startsStatement(line) && buf.find(';') != std::string::npos) {
      chunks.push_back(trim(buf));
      buf.clear();
    }
    buf += line;
    buf += '\n';
  }
  chunks.push_back(trim(buf));

  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    if (chunk.empty()) continue;
    std::size_t start = 0;
    for (;;) {
      std::size_t cut = chunk.find(";\n", start);
      std::string piece = trim(std::string_view(chunk).substr(start, cut == std::string::npos ? std::string::npos
                                                                                               : cut - start));
      if (piece.ends_with(';')) piece.pop_back();
      if (!piece.empty()) out.push_back(std::move(piece));
      if (cut == std::string::npos) break;
      start = cut + 2;
    }
  }
  return out;
}

std::string stripSQLComments(std::string_view stmt) {
  std::string out;
  bool first = true;
  for (std::string line : lines(stmt)) {
    if (trim(line).starts_with("--")) continue;
    for (;;) {
      std::size_t open = line.find("/*");
      if (open == std::string::npos) break;
      std::size_t close = line.find("*/", open + 2);
      if (close == std::string::npos) break;
      line.erase(open, close + 2 - open);
    }
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

DeclaredKeys collectMySQLPrimaryKeys(const std::vector<migFile>& files) {
  static const RE2 alter(R"((?is)^ALTER\s+TABLE\s+`?([A-Za-z0-9_]+)`?)");
  static const RE2 addPk(R"((?is)ADD\s+PRIMARY\s+KEY\s*\(([^)]*)\))");
  static const RE2 autoCol(
      R"((?is)^ALTER\s+TABLE\s+`?[A-Za-z0-9_]+`?\s+(?:MODIFY|CHANGE)\s+(?:COLUMN\s+)?`?([A-Za-z0-9_]+)`?.*\bAUTO_INCREMENT\b)");
  DeclaredKeys keys;
  for (const migFile& f : files) {
    for (const std::string& raw : splitSQL(f.content)) {
      const std::string s = trim(stripSQLComments(raw));
      std::string table, cols;
      if (!RE2::PartialMatch(s, alter, &table)) continue;
      if (RE2::PartialMatch(s, addPk, &cols)) cols = trim(cols);
      else if (!RE2::PartialMatch(s, autoCol, &cols)) cols.clear();
      if (!cols.empty()) keys.emplace(table, cols);  // the first declaration wins
    }
  }
  return keys;
}

// One MySQL statement as the SQLite statements that do its work:
//   1. drop comments and blanks; nothing left, nothing to run;
//   2. session and transaction statements are dropped;
//   3. backslash escapes in literals become SQL's own spelling;
//   4. NOW() becomes CURRENT_TIMESTAMP;
//   5. CURDATE() becomes date('now');
//   6. CONCAT and IFNULL become || and COALESCE;
//   7. MySQL-only tails go: FROM DUAL, table COMMENT, USING BTREE, ON DUPLICATE KEY;
//   8. by kind: CREATE TABLE (made IF NOT EXISTS), ALTER TABLE, INSERT (made
//      OR IGNORE), aliased UPDATE, multi-table DELETE; anything else as it is.
std::vector<std::string> convertForSQLite(std::string_view stmt, const DeclaredKeys& keys) {
  // 1.
  std::string s = trim(stripSQLComments(trim(stmt)));
  if (s.empty()) return {};
  // 2. Session and transaction statements mean nothing here.
  static const RE2 session(
      R"((?is)^(?:SET\s|START\s+TRANSACTION|COMMIT|LOCK\s+TABLES|UNLOCK\s+TABLES|USE\s|FLUSH|DROP\s+PROCEDURE))");
  if (RE2::PartialMatch(s, session)) return {};
  // 3-6.
  s = unescapeLiterals(s);
  static const RE2 now(R"((?i)\bNOW\s*\(\s*\))");
  if (s.find("NOW(") != std::string::npos || s.find("NOW (") != std::string::npos)
    RE2::GlobalReplace(&s, now, "CURRENT_TIMESTAMP");
  static const RE2 curdate(R"((?i)\bCURDATE\s*\(\s*\))");
  RE2::GlobalReplace(&s, curdate, "date('now')");
  s = rewriteCalls(std::move(s));
  // 7.
  static const RE2 dual(R"((?i)\s*\bFROM\s+DUAL\b)");
  static const RE2 tableComment(R"((?is)\s*\bCOMMENT\s*=\s*'(?:[^']|'')*'\s*$)");
  static const RE2 btree(R"((?i)\s*\bUSING\s+BTREE\b)");
  static const RE2 onDup(R"((?is)\s*\bON\s+DUPLICATE\s+KEY\s+UPDATE\b.*$)");
  RE2::GlobalReplace(&s, dual, "");
  RE2::GlobalReplace(&s, tableComment, "");
  RE2::GlobalReplace(&s, btree, "");
  RE2::GlobalReplace(&s, onDup, "");
  // 8.
  const std::string u = upperAscii(s);
  static const RE2 createTable(R"((?is)^CREATE\s+TABLE\s)");
  if (RE2::PartialMatch(s, createTable)) {
    if (u.find("IF NOT EXISTS") == std::string::npos) {
      static const RE2 head(R"((?is)^CREATE\s+TABLE)");
      RE2::Replace(&s, head, "CREATE TABLE IF NOT EXISTS");
    }
    return convertCreateTableForSQLite(s, keys);
  }
  static const RE2 alterTable(R"((?is)^ALTER\s+TABLE\s)");
  if (RE2::PartialMatch(s, alterTable)) return convertAlterTableForSQLite(s);
  if (u.starts_with("INSERT OR IGNORE INTO")) return {"INSERT OR IGNORE INTO " + s.substr(21) + " "};
  if (u.starts_with("INSERT INTO")) return {"INSERT OR IGNORE INTO " + s.substr(11) + " "};
  if (u.starts_with("UPDATE ")) return {removeUpdateAlias(s)};
  if (u.starts_with("DELETE ")) return {rewriteMultiDelete(s)};
  return {s};
}

// A MySQL CREATE TABLE as a SQLite one plus its index statements:
//   1. the table's name and the bracketed body; anything else is kept as written;
//   2. the body;
//   3. with a COMMENT on its own line joined to the definition above it;
//   4. each line: keys and indexes taken out, AUTO_INCREMENT and ENUM made plain;
//   5. no key of its own: the one an ALTER declares elsewhere;
//   6. a single integer key becomes the rowid alias;
//   7. no trailing comma, then any remaining key as a table constraint;
//   8. the statement, followed by its indexes.
std::vector<std::string> convertCreateTableForSQLite(std::string_view stmtView, const DeclaredKeys& keys) {
  const std::string stmt(stmtView);
  // 1.
  static const RE2 nameRe(R"((?is)^CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?`?([A-Za-z0-9_]+)`?)");
  std::string table;
  const std::size_t open = stmt.find('('), close = stmt.rfind(')');
  if (!RE2::PartialMatch(stmt, nameRe, &table) || open == std::string::npos || close == std::string::npos ||
      open > close)
    return {stmt};
  // 2-3. The body; a COMMENT on its own line joins the definition above it.
  std::string body = stmt.substr(open + 1, close - open - 1);
  static const RE2 lonelyComment(R"((?i)([^,\s])[ \t]*\r?\n[ \t]*COMMENT\s+'(?:[^']|'')*'[ \t]*,?[ \t]*(\r?\n|$))");
  RE2::GlobalReplace(&body, lonelyComment, "\\1,\\2");

  // 4.
  static const RE2 commentOnly(R"((?i)^COMMENT\s+'(?:[^']|'')*'\s*,?$)");
  static const RE2 primaryKey(R"((?is)^PRIMARY\s+KEY\s*\((.*)\)\s*,?$)");
  static const RE2 keyLine(R"((?is)^(UNIQUE\s+)?(?:KEY|INDEX)\s+`?([A-Za-z0-9_]+)`?\s*\((.*)\)\s*,?$)");
  static const RE2 autoInc(R"((?i)\s*\bAUTO_INCREMENT\b)");
  static const RE2 endsPk(R"((?i)\s*\bPRIMARY\s+KEY\s*,?\s*$)");
  std::vector<std::string> kept, indexes;
  std::string key, autoColumn;
  for (const std::string& raw : lines(body)) {
    std::string line = trim(raw);
    if (line.empty() || line.starts_with("--") || RE2::FullMatch(line, commentOnly)) continue;
    std::string cols, unique, kname;
    if (RE2::FullMatch(line, primaryKey, &cols)) {
      key = trim(cols);
      continue;
    }
    if (RE2::FullMatch(line, keyLine, &unique, &kname, &cols)) {
      addOnce(indexes, indexStatement(!unique.empty(), table, kname, cols));
      continue;
    }
    cleanDefinition(line);
    enumToText(line);
    if (RE2::PartialMatch(line, autoInc)) {
      auto w = words(line);
      autoColumn = w.empty() ? "" : unbackquote(w[0]);
      RE2::GlobalReplace(&line, autoInc, "");
      if (RE2::PartialMatch(line, endsPk)) {
        RE2::Replace(&line, endsPk, "");
        line = trim(line);
        key = autoColumn;
      }
    }
    kept.push_back(line);
  }
  // 5.
  if (key.empty())
    if (auto it = keys.find(table); it != keys.end()) key = it->second;
  // 6. A single integer key becomes SQLite's rowid alias.
  if (!key.empty() && !kept.empty()) {
    auto parts = splitTopLevel(key);
    if (parts.size() == 1) {
      const std::string col = unbackquote(parts[0]);
      bool integer = !autoColumn.empty() && igualSinCasoAscii(col, autoColumn);
      if (!integer)
        for (const auto& l : kept) {
          auto w = words(l);
          if (w.size() >= 2 && igualSinCasoAscii(unbackquote(w[0]), col)) {
            integer = isIntegerType(w[1]);
            break;
          }
        }
      if (integer)
        for (std::size_t i = 0; i < kept.size(); ++i) {
          auto w = words(kept[i]);
          if (!w.empty() && igualSinCasoAscii(unbackquote(w[0]), col)) {
            kept[i] = "`" + col + "` INTEGER PRIMARY KEY AUTOINCREMENT" + (i + 1 < kept.size() ? "," : "");
            key.clear();
            break;
          }
        }
    }
  }
  // 7.
  if (!kept.empty()) {
    std::string& last = kept.back();
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    if (!last.empty() && last.back() == ',') last.pop_back();
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
  }
  if (!key.empty()) {
    if (!kept.empty()) kept.back() += ",";
    kept.push_back("PRIMARY KEY (" + key + ")");
  }
  // 8.
  std::string out = stmt.substr(0, open + 1) + "\n";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + kept[i];
  out += "\n)";
  std::vector<std::string> result{out};
  result.insert(result.end(), indexes.begin(), indexes.end());
  return result;
}

// A MySQL ALTER TABLE as the SQLite statements it allows:
//   1. the table's name;
//   2. what SQLite cannot alter is left out whole;
//   3. the clauses start after the table's name;
//   4. each clause: ADD COLUMN kept, ADD PRIMARY KEY dropped, ADD KEY or
//      INDEX made an index statement.
std::vector<std::string> convertAlterTableForSQLite(std::string_view stmtView) {
  const std::string stmt(stmtView);
  // 1.
  static const RE2 nameRe(R"((?is)^\s*ALTER\s+TABLE\s+`?([A-Za-z0-9_]+)`?)");
  std::string table;
  if (!RE2::PartialMatch(stmt, nameRe, &table)) return {};
  // 2. What SQLite cannot alter is left out whole.
  const std::string u = upperAscii(stmt);
  for (const char* no : {"MODIFY", "CHANGE ", "CONVERT TO", "AUTOINCREMENT =", "DROP ", "RENAME"})
    if (u.find(no) != std::string::npos) return {};
  // 3.
  std::size_t at = u.find("ALTER TABLE ");
  if (at == std::string::npos) return {};
  std::size_t p = at + 12;
  if (p < stmt.size() && stmt[p] == '`') {
    std::size_t q = stmt.find('`', p + 1);
    p = q == std::string::npos ? stmt.size() : q + 1;
  } else {
    while (p < stmt.size() && stmt[p] != ' ' && stmt[p] != '\t' && stmt[p] != '\n') ++p;
  }
  // 4.
  static const RE2 comment(R"((?i)\s*COMMENT\s+'(?:[^']|'')*')");
  static const RE2 addColumn(R"((?is)^ADD\s+COLUMN\b)");
  static const RE2 ifNotExists(R"((?i)\s*\bIF\s+NOT\s+EXISTS\b)");
  static const RE2 addPk(R"((?is)^ADD\s+PRIMARY\s+KEY\b)");
  static const RE2 addKey(R"((?is)ADD\s+(UNIQUE\s+)?(?:KEY|INDEX)\s+`?([A-Za-z0-9_]+)`?\s*\((.*)\))");
  std::vector<std::string> out;
  for (const std::string& raw : splitTopLevel(std::string_view(stmt).substr(std::min(p, stmt.size())))) {
    std::string clause = trim(raw);
    RE2::GlobalReplace(&clause, comment, "");
    clause = trim(clause);
    if (clause.empty()) continue;
    std::string unique, kname, cols;
    if (RE2::PartialMatch(clause, addColumn)) {
      RE2::GlobalReplace(&clause, ifNotExists, "");
      clause = trim(clause);
      enumToText(clause);
      cleanDefinition(clause);
      addOnce(out, "ALTER TABLE `" + table + "` " + trim(clause));
    } else if (RE2::PartialMatch(clause, addPk)) {
      continue;
    } else if (RE2::PartialMatch(clause, addKey, &unique, &kname, &cols)) {
      addOnce(out, indexStatement(!unique.empty(), table, kname, cols));
    }
  }
  return out;
}

}  // namespace kovra::db
