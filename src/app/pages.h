#pragma once

// The pages and pictures that come with the program (the info page shown at start, the about
// box's pages, the banner). They are found next to the executable: <exe dir>/pages and
// <exe dir>/pictures in the build tree, <exe dir>/../share/vistrel/{pages,pictures} once
// installed.

#include <string>

// The folder holding the pages, or "" when none is found.
std::string PagesFolder();
// The file address of the info page, or "about:blank" when the pages are missing.
std::string InfoPageAddress();
// The file address of the bundled page `name`, or "" when it is missing.
std::string BundledPageAddress(const std::string& name);
// The folder holding the pictures (beside the pages folder), or "" when none is found.
std::string PicturesFolder();
// Overrides the search (tests run from another folder than the program).
void SetPagesFolder(const std::string& folder);
