#pragma once

// The pages that come with the program (the info page shown at start). They are found next
// to the executable: <exe dir>/pages in the build tree, <exe dir>/../share/vistrel/pages once
// installed.

#include <string>

// The folder holding the pages, or "" when none is found.
std::string PagesFolder();
// The file address of the info page, or "about:blank" when the pages are missing.
std::string InfoPageAddress();
// Overrides the search (tests run from another folder than the program).
void SetPagesFolder(const std::string& folder);
