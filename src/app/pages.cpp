/*
 * Finds the folder of bundled pages beside the running executable, unless a folder was set in its
 * place, and derives from it the info page address and the pictures folder.
 */
#include "app/pages.h"

#include <glib.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// An empty string means nothing was set, so the search runs.
std::string& Override() {
  static std::string folder;
  return folder;
}

fs::path ExecutableFolder() {
  std::error_code ec;
  // The Linux link to the running executable; when it cannot be read, the path is empty and no
  // pages are found.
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
  // The build tree comes first, then the installed layout; a folder counts only when it holds
  // index.html, and the result is canonical, with ".." resolved.
  for (const fs::path& candidate :
       {exeDir / "pages", exeDir / ".." / "share" / "vistrel" / "pages"}) {
    if (fs::is_regular_file(candidate / "index.html", ec))
      return fs::weakly_canonical(candidate, ec).string();
  }
  return "";
}

std::string BundledPageAddress(const std::string& name) {
  const std::string folder = PagesFolder();
  std::error_code ec;
  const fs::path page = fs::path(folder) / name;
  if (folder.empty() || !fs::is_regular_file(page, ec)) return "";
  // Turns the path into an escaped file URI; a failed conversion returns "" just like a missing
  // page does.
  gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  if (uri == nullptr) return "";
  std::string address(uri);
  g_free(uri);
  return address;
}

std::string InfoPageAddress() {
  const std::string address = BundledPageAddress("index.html");
  return address.empty() ? "about:blank" : address;
}

std::string PicturesFolder() {
  const std::string pages = PagesFolder();
  if (pages.empty()) return "";
  std::error_code ec;
  // The pictures folder sits beside the pages folder, as a child of the same parent.
  const fs::path pictures = fs::path(pages).parent_path() / "pictures";
  return fs::is_directory(pictures, ec) ? pictures.string() : "";
}
