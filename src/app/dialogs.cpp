/*
 * Appends the default extension unless the last path component has a dot after its first
 * character, so "a/b.txt" stays as it is and "a/.rc" becomes "a/.rc.ext".
 */
#include "app/dialogs.h"

std::string WithDefaultExtension(const std::string& name, const std::string& defaultExt) {
  if (name.empty() || defaultExt.empty() || defaultExt == "*") return name;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return name;
  return name + "." + defaultExt;
}
