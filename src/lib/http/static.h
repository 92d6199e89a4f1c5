// Static files: a small file-tree interface (disk folders, built-in files or
// an overlay of both), the standard file service over it (HEAD, one byte
// range, If-None-Match / If-Modified-Since answered 304, folder listings,
// content type by extension), the "/static/" handler with its cache rules,
// and the path check that keeps every request inside its folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/handler.h"

namespace kovra::http {

struct FileInfo {
  bool isDir = false;
  std::uint64_t size = 0;
  // Absent for files built into the executable; those carry no ETag and no
  // Last-Modified.
  std::optional<std::chrono::system_clock::time_point> modTime;
};

// What one lookup of a name gives: its information and, for a file, its
// bytes. `data` points into `keep`, or into the executable for built-in
// files; it is empty for a folder.
struct FileContent {
  FileInfo info;
  std::string_view data;
  std::shared_ptr<const std::string> keep;
};

// A tree of files addressed by slash-separated names relative to its root
// ("js/frame.js"; "" or "." is the root). Names are checked with
// `checkRelativeName` before they reach an implementation.
class FileTree {
 public:
  virtual ~FileTree() = default;
  virtual std::optional<FileInfo> stat(std::string_view name) const = 0;
  [[nodiscard]] virtual Result<std::string> readFile(std::string_view name) const = 0;
  // Entry names of a folder, folders with a trailing "/", sorted.
  [[nodiscard]] virtual Result<std::vector<std::string>> readDir(std::string_view name) const = 0;
  // The information and the bytes of one file from a single lookup, so both
  // describe the same file even when it is replaced meanwhile (and a served
  // file costs one lookup, not two). The default asks `stat`, then
  // `readFile`. A missing name gives a not-found error.
  [[nodiscard]] virtual Result<FileContent> load(std::string_view name) const;
  // True when, at the moment of the call, no file of the tree can change:
  // every name resolves to bytes fixed for the life of the process (built
  // into the executable). What a caller derives from a file while this
  // holds stays true until it stops holding. The default says no.
  virtual bool fixedNow() const { return false; }
};

// The files under one disk folder.
class DiskTree : public FileTree {
 public:
  explicit DiskTree(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<FileInfo> stat(std::string_view name) const override;
  [[nodiscard]] Result<std::string> readFile(std::string_view name) const override;
  [[nodiscard]] Result<std::vector<std::string>> readDir(std::string_view name) const override;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A name that may address a file under its folder: relative, no ".."
// segment, no backslash, no NUL, no drive letter. "" and "." name the root.
// Errors are Spanish, with status 400.
[[nodiscard]] Status checkRelativeName(std::string_view name);
// `root` / `name` after `checkRelativeName`.
[[nodiscard]] Result<std::filesystem::path> resolveUnder(const std::filesystem::path& root,
                                                         std::string_view name);

// The Content-Type of a URL path by the extension of its last "." (lower-
// cased), from the table of the static folders; "" when not listed.
std::string staticContentType(std::string_view urlPath);
// Sets Content-Type from `staticContentType` when the extension is listed.
void forceContentType(Response& w, std::string_view urlPath);
// Wider table for files served in general ("" when unknown).
std::string contentTypeByExtension(std::string_view name);

// "\"<modification time in ns since 1970>-<size>\"", "" without a time or
// for folders.
std::string fileETag(const FileTree& tree, std::string_view name);

// Serves `name` from `tree` as the answer to `r` (name already stripped of
// the URL prefix; checked here too). Missing: 404 "404 page not found".
void serveFile(Request& r, Response& w, const FileTree& tree, std::string_view name);

// The "/static/" handler: "/static/data/..." and "*.php" are 404; the
// content type by extension; Cache-Control "public, max-age=31536000,
// immutable" for a non-empty "v" query parameter (fingerprinted links),
// else "no-cache, must-revalidate"; the ETag of disk files; then the file.
Handler staticHandler(std::shared_ptr<const FileTree> tree, std::string prefix = "/static/");

// Date text of HTTP headers: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);
[[nodiscard]] Result<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s);

}  // namespace kovra::http
