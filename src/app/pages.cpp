#include "app/pages.h"

#include <glib.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string& Override() {
  static std::string folder;
  return folder;
}

fs::path ExecutableFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

void SetPagesFolder(const std::string& folder) { Override() = folder; }

std::string PagesFolder() {
  std::error_code ec;
  if (!Override().empty()) return Override();
  const fs::path exeDir = ExecutableFolder();
  if (exeDir.empty()) return "";
  for (const fs::path& candidate :
       {exeDir / "pages", exeDir / ".." / "share" / "vistrel" / "pages"}) {
    if (fs::is_regular_file(candidate / "index.html", ec))
      return fs::weakly_canonical(candidate, ec).string();
  }
  return "";
}

std::string InfoPageAddress() {
  const std::string folder = PagesFolder();
  std::error_code ec;
  const fs::path page = fs::path(folder) / "index.html";
  if (folder.empty() || !fs::is_regular_file(page, ec)) return "about:blank";
  gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "about:blank";
  std::string address(uri);
  g_free(uri);
  return address;
}
