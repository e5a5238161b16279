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
// The file is UTF-8. Reading is strict: a line that is not in the format is an error naming
// the file and the line, because guessing would silently drop a user's value.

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

// The whole file: keys in file order.
class TRegistryFile {
 public:
  // `file` only names the source in error messages.
  static TRegistryFile Parse(std::string_view text, const std::string& file);
  std::string Format() const;

  TRegKey* FindKey(std::string_view name);
  TRegKey& AddKey(std::string name);

 private:
  std::vector<TRegKey> keys_;
};

// $XDG_CONFIG_HOME/Orv/Vistrels.reg (~/.config when the variable is unset or not absolute).
std::filesystem::path SettingsFilePath();

// Raised by the typed reads and writes, with the store's own messages.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  // canCreate a missing key (or file) answers false and a file not in the format raises
  // ERegistryFileError. With canCreate a missing key is made, and a file not in the format is
  // replaced at CloseKey by one holding only what is written now (the old one is kept beside it
  // as <name>.bad); false when the folder of the file cannot be made.
  bool OpenKey(std::string_view key, bool canCreate);
  // Writes the file when anything was written; raises ERegistryException when that fails, and
  // the old file stays as it was.
  void CloseKey();

  bool ValueExists(std::string_view name) const;
  // The value's type, or nullopt when it is missing.
  std::optional<uint32_t> GetDataType(std::string_view name) const;

  // "Failed to get data for '%s'" when missing, "Invalid data type for '%s'" for another type.
  int ReadInteger(std::string_view name) const;
  // A plain or expandable string, unexpanded; "" when missing or empty; "Invalid data type for
  // '%s'" for another type.
  std::string ReadString(std::string_view name) const;
  // "Failed to set data for '%s'" when no key is open.
  void WriteInteger(std::string_view name, int value);
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);

  const std::filesystem::path& FileName() const { return file_; }

 private:
  void Write(std::string_view name, uint32_t type, std::string data);
  void Commit();

  std::filesystem::path file_;
  std::optional<TRegistryFile> document_;
  std::string current_;  // full name of the open key, empty when none
  bool dirty_ = false;
  bool replacesInvalid_ = false;
};
