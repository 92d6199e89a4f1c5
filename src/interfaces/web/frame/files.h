// The fixed file and probe routes of the frame: "/static/" (the built-in
// browser files under the disk overlay), "/uploads/" (company upload files,
// with a session), "/health", and the dashboard's place at "/" and "/home".
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "interfaces/web/frame/server_state.h"
#include "lib/http/static.h"

namespace kovra::web {

// The static files as "/static/" serves them: the built-in "static" tree
// with the disk folders and module folders laid over it.
[[nodiscard]] Result<std::shared_ptr<const http::FileTree>> arbolEstatico();

// A disk folder whose files are served only when their real path (links
// followed) stays inside the folder.
class CarpetaConfinada : public http::FileTree {
 public:
  explicit CarpetaConfinada(std::filesystem::path root);
  std::optional<http::FileInfo> stat(std::string_view name) const override;
  [[nodiscard]] Result<std::string> readFile(std::string_view name) const override;
  [[nodiscard]] Result<std::vector<std::string>> readDir(std::string_view name) const override;

 private:
  bool dentro(std::string_view name) const;
  http::DiskTree disk_;
};

void handleHealth(Server& s, http::Request& r, http::Response& w);
void handleUploads(Server& s, http::Request& r, http::Response& w);
// "/" and "/home" answer the home page; every other path that reaches it
// (the pattern of last resort) answers 404.
void handleDashboard(Server& s, http::Request& r, http::Response& w);

}  // namespace kovra::web
