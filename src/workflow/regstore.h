#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The per-user settings store: typed values under registry-style keys, kept in a text file in
// the registry-export format, so a user can read and edit it and a key can be carried over
// from another machine:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Orv\Vistrels]
//   "Quality"=dword:0000004b
//   "Path"="/home/ann/Grabs/"
//   "Template"=hex(2):25,00,48,00,00,00      (expandable string, UTF-16LE, zero-terminated)
//
// The file is UTF-8. A line that is not in the format is never guessed at: it is set aside as a
// defect naming the file and the line, and the lines around it are read as usual, so one
// mistyped value does not cost the user every other one.

enum TRegDataType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
};

struct TRegValue {
  std::string Name;  // empty for the key's default value ("@")
  uint32_t Type = REG_NONE;
  // REG_SZ and REG_EXPAND_SZ: the text in UTF-8 without terminator; REG_DWORD: four bytes,
  // little-endian; every other type: the bytes as listed.
  std::string Data;
};

struct TRegKey {
  std::string Name;  // full path, e.g. HKEY_CURRENT_USER\Software\Orv\Vistrels
  std::vector<TRegValue> Values;

  // Names compare without regard to ASCII case, as registry names do.
  const TRegValue* Find(std::string_view name) const;
  TRegValue& Set(std::string_view name, uint32_t type, std::string data);
};

// A file that is not in the format. what() names the file and the line.
class ERegistryFileError : public std::runtime_error {
 public:
  ERegistryFileError(const std::string& file, int line, const std::string& reason);
  int Line() const { return line_; }

 private:
  int line_;
};

// A line (with the lines that continue it) that is not in the format and was left out.
struct TRegDefect {
  int Line = 0;
  std::string Reason;
  // The key it stands under ("" before the first key or under a key line that is itself not
  // valid) and the value it sets, when the line got that far.
  std::string Key;
  std::optional<std::string> Value;
};

// The whole file: keys in file order.
class TRegistryFile {
 public:
  // Raises ERegistryFileError only when nothing can be read (no header: not a settings file,
  // or an empty one); every other line that is not in the format becomes a defect. `file`
  // only names the source in error messages.
  static TRegistryFile Parse(std::string_view text, const std::string& file);
  std::string Format() const;

  TRegKey* FindKey(std::string_view name);
  TRegKey& AddKey(std::string name);

  // The lines that were left out, in file order; empty when the file was read whole.
  const std::vector<TRegDefect>& Defects() const { return defects_; }

 private:
  std::vector<TRegKey> keys_;
  std::vector<TRegDefect> defects_;
};

// $XDG_CONFIG_HOME/Orv/Vistrels.reg (~/.config when the variable is unset or not absolute).
std::filesystem::path SettingsFilePath();

// Raised by the typed reads and writes, with the store's own messages.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A typed read of a value whose line in the file is not in the format: reported as a missing
// value is ("Failed to get data for '%s'"), followed by where the file is wrong.
class ERegistryUnreadableValue : public ERegistryException {
 public:
  using ERegistryException::ERegistryException;
};

// One key of the store at a time, opened, read or written, and closed, under
// HKEY_CURRENT_USER. Changes reach the disk only when the key is closed: the new file is
// written beside the old one and renamed over it, so a crash or a full disk never leaves a
// half-written settings file.
class TRegistry {
 public:
  explicit TRegistry(std::filesystem::path file);
  // Changes of a key that was not closed are dropped, so an error half-way through writing
  // never reaches the disk.
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // `key` starting with "\" is taken from the root, otherwise from the open key. Without
  // canCreate a missing key (or file) answers false and a file of which nothing can be read
  // raises ERegistryFileError; what can be read of a file with defects is read (Defects()
  // lists the rest). With canCreate a missing key is made; false when the folder of the file
  // cannot be made. A file that was not read whole (defects, nothing readable, or no access)
  // is copied to <name>.bak before CloseKey replaces it, since the new file holds only what
  // could be read and what is written now.
  bool OpenKey(std::string_view key, bool canCreate);
  // Writes the file when anything was written; raises ERegistryException when that fails, and
  // the old file stays as it was. Nothing is written when the copy to <name>.bak cannot be
  // made.
  void CloseKey();

  // The defects of the file as the last OpenKey read it (kept after CloseKey).
  const std::vector<TRegDefect>& Defects() const { return defects_; }
  // One message per defect. A defect of a value in the open key reads like the typed read of
  // that value: "Failed to get data for '%s': ...".
  std::vector<std::string> DefectMessages() const;

  bool ValueExists(std::string_view name) const;
  // The value's type, or nullopt when it is missing.
  std::optional<uint32_t> GetDataType(std::string_view name) const;

  // "Failed to get data for '%s'" when missing, "Invalid data type for '%s'" for another type;
  // ERegistryUnreadableValue when the value's line is not in the format.
  int ReadInteger(std::string_view name) const;
  // A plain or expandable string, unexpanded; "" when missing or empty; "Invalid data type for
  // '%s'" for another type; ERegistryUnreadableValue when the value's line is not in the
  // format (unlike a missing one, it is not taken as empty).
  std::string ReadString(std::string_view name) const;
  // "Failed to set data for '%s'" when no key is open.
  void WriteInteger(std::string_view name, int value);
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);

  const std::filesystem::path& FileName() const { return file_; }

 private:
  void Write(std::string_view name, uint32_t type, std::string data);
  // The value `name` of the open key; raises ERegistryUnreadableValue when it is missing because
  // its line is not in the format, answers nullptr when it is simply missing.
  const TRegValue* Find(std::string_view name) const;
  std::string DefectMessage(const TRegDefect& defect) const;
  void KeepCopyOfUnreadFile();
  void Commit();

  std::filesystem::path file_;
  std::optional<TRegistryFile> document_;
  std::vector<TRegDefect> defects_;
  std::string current_;  // full name of the open key, empty when none
  bool dirty_ = false;
  bool replacesUnread_ = false;
};
