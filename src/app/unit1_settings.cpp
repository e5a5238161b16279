// The configuration page's values between runs.

#include <filesystem>

#include "app/unit1.h"

void TForm1::FormCreate() {
  FPdfOpen = false;
  FAddressSelected = false;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) ePath.set_text(exe.parent_path().string() + "/");
  FirstNavigation();
}

bool TForm1::FormCloseQuery() { return Dialogs().Confirm("Do you really want to exit ?"); }

bool TForm1::FormClose() { return true; }
