// The conversion of the migration files, written in MySQL DDL and DML, into
// statements SQLite accepts: splitting a file into statements, removing
// comments, and rewriting CREATE TABLE, ALTER TABLE, INSERT, UPDATE and
// DELETE forms. Pattern work on the text, not a SQL parser; it never fails.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::db {

struct migFile;

// Table name → the text of its primary-key column list.
using DeclaredKeys = std::map<std::string, std::string>;

std::vector<std::string> splitSQL(std::string_view text);
std::string stripSQLComments(std::string_view stmt);
// The keys declared outside CREATE TABLE (ALTER TABLE ... ADD PRIMARY KEY,
// or MODIFY/CHANGE of an AUTO_INCREMENT column); the first one wins.
DeclaredKeys collectMySQLPrimaryKeys(const std::vector<migFile>& files);
// None, one or several SQLite statements for one migration statement.
std::vector<std::string> convertForSQLite(std::string_view stmt, const DeclaredKeys& keys);
std::vector<std::string> convertCreateTableForSQLite(std::string_view stmt, const DeclaredKeys& keys);
std::vector<std::string> convertAlterTableForSQLite(std::string_view stmt);

}  // namespace kovra::db
