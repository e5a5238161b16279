/*
 * Keeps settings in a text file in the registry export format rather than in a system registry.
 * TRegistryFile parses that text into keys of typed values (strings, dwords, byte lists); it
 * records each bad line as a defect instead of failing, and it formats everything back as version
 * 5 text. TRegistry opens one key at a time. OpenKey reads and parses the whole file. CloseKey
 * writes the file back through ReplaceFileContents only after a Write or a new key has made it
 * dirty, and it first copies an unreadable or defective file to ".bak". Reads look only in the
 * open key, and they raise ERegistryUnreadableValue when the wanted value sat on a defective line.
 */
#include "workflow/regstore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/safefile.h"
#include "workflow/utf8.h"

namespace {

// Either header is accepted on reading, but only the version 5 header is written. The header also
// decides how string byte lists decode: UTF-16LE in version 5, and 8-bit text up to the first NUL
// otherwise.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Every key path is rooted here; OpenKey puts it in front of relative names and names that start
// with a backslash.
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

// Folds case for ASCII letters only, since key and value names match without regard to case; bytes
// above 0x7F must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A trailing CR is cut as well, so files with CR LF line ends parse like LF ones; a leading CR is
// kept.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as 1 to 4 bytes; for example, U+00E9 gives C3 A9. Its only caller passes
// values of at most 0x10FFFF.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// UTF-16LE bytes up to the first zero unit -> UTF-8; false on a broken surrogate pair.
bool Utf16leToUtf8(std::string_view bytes, std::string& out) {
  // An odd byte count cannot be UTF-16, so it is refused before any decoding.
  if (bytes.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // A zero unit ends the string, so the closing NUL that Format writes, and anything after it,
    // is dropped.
    if (unit == 0) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The low surrogate must fit in the bytes that remain.
      if (i + 3 >= bytes.size()) return false;
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                           (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Combines the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, unit);
  }
  return true;
}

// Encodes UTF-8 text as UTF-16LE with a closing zero unit, the form that string byte lists hold.
// Each lead byte gives the length of its sequence, and code points from 0x10000 up become
// surrogate pairs.
std::string Utf8ToUtf16leZ(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto put = [&](char32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, and anything else three.
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    // 0x3F >> extra keeps the lead byte's payload bits: 5 bits for a two-byte sequence, 4 for
    // three bytes and 3 for four.
    char32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  put(0);
  return out;
}

// Eight lowercase hex digits with leading zeros, as dword: values are written; 255 gives 000000ff.
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Escapes only backslash and double quote, the two escapes that TakeQuoted reads back.
std::string QuoteString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Why a line of the file is not in the format.
struct TLineError {
  std::string Reason;
};

// "name" or "text" at the start of `s`; returns the decoded text and advances past it.
bool TakeQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  size_t i = 1;
  for (; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return true;
    } else {
      out.push_back(s[i]);
    }
  }
  return false;
}

}  // namespace

// A linear search that compares names without case; the first match wins.
const TRegValue* TRegKey::Find(std::string_view name) const {
  for (const auto& v : Values) {
    if (EqualNoCase(v.Name, name)) return &v;
  }
  return nullptr;
}

// Replacing a value in place keeps its position and the spelling of its existing name, so
// rewriting a value does not reorder the file.
TRegValue& TRegKey::Set(std::string_view name, uint32_t type, std::string data) {
  for (auto& v : Values) {
    if (EqualNoCase(v.Name, name)) {
      v.Type = type;
      v.Data = std::move(data);
      return v;
    }
  }
  Values.push_back(TRegValue{std::string(name), type, std::move(data)});
  return Values.back();
}

ERegistryFileError::ERegistryFileError(const std::string& file, int line, const std::string& reason)
    : std::runtime_error("The settings file \"" + file + "\" is not valid at line " +
                         std::to_string(line) + ": " + reason),
      line_(line) {}

// Only a missing or wrong header is thrown as ERegistryFileError. Any later bad line becomes a
// defect and parsing goes on, so one typo does not lose the rest of the settings.
TRegistryFile TRegistryFile::Parse(std::string_view text, const std::string& file) {
  TRegistryFile result;
  // A leading UTF-8 byte-order mark is dropped before the header is checked.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Physical lines, with the line number each starts at.
  std::vector<std::pair<int, std::string_view>> lines;
  {
    int number = 1;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t next = text.find('\n', pos);
      if (next == std::string_view::npos) next = text.size();
      // Line numbers start at 1 and count blank lines too. A CR before the LF stays in the view
      // and is later removed by TrimBlanks.
      lines.emplace_back(number++, text.substr(pos, next - pos));
      pos = next + 1;
    }
  }

  size_t index = 0;
  // Skip blank lines before the header.
  while (index < lines.size() && TrimBlanks(lines[index].second).empty()) ++index;
  if (index >= lines.size()) throw ERegistryFileError(file, 1, "the file is empty");
  const auto header = TrimBlanks(lines[index].second);
  if (!IsValidUtf8(header)) throw ERegistryFileError(file, lines[index].first, "not UTF-8 text");
  const bool version5 = header == kHeader5;
  if (!version5 && header != kHeader4) {
    throw ERegistryFileError(file, lines[index].first,
                             "expected the header \"" + std::string(kHeader5) + "\"");
  }
  ++index;

  TRegKey* key = nullptr;
  // Under a key line that is not valid, values have no key to go to: they are left out with
  // it, and the key line is the defect reported.
  bool keyLost = false;
  for (; index < lines.size(); ++index) {
    const int number = lines[index].first;
    std::string_view line = TrimBlanks(lines[index].second);
    if (line.empty() || line.front() == ';') continue;
    auto fail = [](std::string reason) { return TLineError{std::move(reason)}; };
    std::optional<std::string> valueName;
    bool byteList = false;
    try {
      // keyLost is set before any check, so when the key line fails, the values under it are
      // skipped rather than reported one by one or stored under the previous key.
      if (line.front() == '[') {
        key = nullptr;
        keyLost = true;
        if (!IsValidUtf8(line)) throw fail("not UTF-8 text");
        if (line.back() != ']' || line.size() < 3) throw fail("a key line must end in \"]\"");
        std::string_view name = line.substr(1, line.size() - 2);
        // A leading minus is the format's form for deleting a key, which is refused as a setting.
        if (name.front() == '-') throw fail("a key deletion is not a setting");
        if (name.find('[') != std::string_view::npos || name.find(']') != std::string_view::npos) {
          throw fail("a key name cannot hold \"[\" or \"]\"");
        }
        // A key that appears again later in the file is merged into the first one, with names
        // compared without case.
        key = result.FindKey(name);
        if (!key) key = &result.AddKey(std::string(name));
        keyLost = false;
        continue;
      }

      if (keyLost) continue;
      if (!key) throw fail("a value before the first key");
      std::string name;
      // "@" names the key's default value, which is stored under an empty name.
      if (line.front() == '@') {
        line.remove_prefix(1);
      } else if (!TakeQuoted(line, name)) {
        throw fail("expected a quoted value name");
      }
      line = TrimBlanks(line);
      if (line.empty() || line.front() != '=') throw fail("expected \"=\" after the value name");
      // The name is checked and saved in valueName before the data is parsed, so a defect in the
      // data can still name its value.
      if (!IsValidUtf8(name)) throw fail("not UTF-8 text");
      valueName = name;
      if (!IsValidUtf8(line)) throw fail("not UTF-8 text");
      line = TrimBlanks(line.substr(1));

      if (!line.empty() && line.front() == '"') {
        std::string value;
        if (!TakeQuoted(line, value)) throw fail("a string without its closing quote");
        if (!TrimBlanks(line).empty()) throw fail("text after the closing quote");
        key->Set(name, REG_SZ, std::move(value));
        continue;
      }
      if (line.substr(0, 6) == "dword:") {
        const auto digits = line.substr(6);
        // At most 8 digits, so the value fits in 32 bits: "dword:1" is 1 and "dword:ffffffff" is
        // 4294967295.
        if (digits.empty() || digits.size() > 8) throw fail("a dword needs 1 to 8 hex digits");
        uint32_t v = 0;
        for (const char c : digits) {
          const int d = HexDigit(c);
          if (d < 0) throw fail("a dword needs 1 to 8 hex digits");
          v = (v << 4) | static_cast<uint32_t>(d);
        }
        std::string bytes(4, '\0');
        // Stored little-endian, as the byte form of a dword: 0x12345678 gives 78 56 34 12.
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>((v >> (8 * b)) & 0xFF);
        key->Set(name, REG_DWORD, std::move(bytes));
        continue;
      }
      // "hex:" alone is binary; "hex(N):" gives type N written in hex.
      if (line.substr(0, 3) == "hex") {
        byteList = true;
        line.remove_prefix(3);
        uint32_t type = REG_BINARY;
        if (!line.empty() && line.front() == '(') {
          const size_t close = line.find(')');
          // close == 1 means "hex()" with no digits, and close > 9 means more than 8 digits.
          if (close == std::string_view::npos || close == 1 || close > 9) {
            throw fail("expected hex(type):");
          }
          type = 0;
          for (const char c : line.substr(1, close - 1)) {
            const int d = HexDigit(c);
            if (d < 0) throw fail("expected hex(type):");
            type = (type << 4) | static_cast<uint32_t>(d);
          }
          line.remove_prefix(close + 1);
        }
        if (line.empty() || line.front() != ':') throw fail("expected \":\" after hex");
        line.remove_prefix(1);
        // The byte list may go on over further lines, each but the last ending in "\".
        std::string list(line);
        // Each continuation line is trimmed and joined without a separator, so the break must fall
        // after a comma. index moves on, so the main loop does not read those lines again.
        while (!list.empty() && list.back() == '\\') {
          list.pop_back();
          if (++index >= lines.size()) {
            throw fail("the byte list goes on past the end of the file");
          }
          list += TrimBlanks(lines[index].second);
        }
        std::string bytes;
        std::string_view rest = list;
        rest = TrimBlanks(rest);
        while (!rest.empty()) {
          rest = TrimBlanks(rest);
          // Each byte is exactly two hex digits. A single "a" fails, "abc" fails at the "c", and a
          // trailing comma as in "01," fails.
          if (rest.size() < 2 || HexDigit(rest[0]) < 0 || HexDigit(rest[1]) < 0) {
            throw fail("a byte list holds two-digit hex numbers separated by commas");
          }
          bytes.push_back(static_cast<char>(HexDigit(rest[0]) * 16 + HexDigit(rest[1])));
          rest = TrimBlanks(rest.substr(2));
          if (rest.empty()) break;
          if (rest.front() != ',') {
            throw fail("a byte list holds two-digit hex numbers separated by commas");
          }
          rest.remove_prefix(1);
          if (TrimBlanks(rest).empty()) {
            throw fail("a byte list holds two-digit hex numbers separated by commas");
          }
        }
        // Text types are stored as UTF-8: version 5 files hold UTF-16LE bytes, and REGEDIT4 files
        // hold 8-bit bytes cut at the first NUL.
        if (type == REG_EXPAND_SZ || type == REG_SZ) {
          std::string text8;
          if (version5) {
            if (!Utf16leToUtf8(bytes, text8)) throw fail("a string that is not UTF-16 text");
          } else {
            text8 = bytes.substr(0, bytes.find('\0'));
          }
          if (!IsValidUtf8(text8)) throw fail("not UTF-8 text");
          bytes = std::move(text8);
        } else if (type == REG_DWORD && bytes.size() != 4) {
          throw fail("a dword holds four bytes");
        }
        key->Set(name, type, std::move(bytes));
        continue;
      }
      if (line == "-") throw fail("a value deletion is not a setting");
      throw fail("expected a string, dword: or hex: after \"=\"");
    } catch (const TLineError& e) {
      // The defect records the line, the key in effect (empty when there is none) and the value
      // name once it was read, so that Find can tie the defect to a lookup.
      result.defects_.push_back(
          TRegDefect{number, e.Reason, key ? key->Name : std::string(), std::move(valueName)});
      // The lines that continue a byte list belong to the value left out, not to the lines
      // after it.
      while (byteList && index + 1 < lines.size() &&
             TrimBlanks(lines[index].second).ends_with('\\')) {
        ++index;
      }
    }
  }
  return result;
}

// Writes every key in order with a blank line before each. A one-line string becomes a quoted
// string and a four-byte dword becomes dword:. Anything else, including a string with a line
// break, becomes a hex byte list.
std::string TRegistryFile::Format() const {
  std::ostringstream out;
  out << kHeader5 << "\n";
  for (const auto& key : keys_) {
    out << "\n[" << key.Name << "]\n";
    for (const auto& v : key.Values) {
      out << (v.Name.empty() ? std::string("@") : QuoteString(v.Name)) << "=";
      if (v.Type == REG_SZ && v.Data.find_first_of("\r\n") == std::string::npos) {
        out << QuoteString(v.Data);
      } else if (v.Type == REG_DWORD && v.Data.size() == 4) {
        uint32_t d = 0;
        // Reassembles the little-endian bytes, starting from the most significant one.
        for (int b = 3; b >= 0; --b) d = (d << 8) | static_cast<unsigned char>(v.Data[b]);
        out << "dword:" << Hex8(d);
      } else {
        // A string with a line break cannot be quoted on one line; as hex(1) it survives.
        const bool text = v.Type == REG_EXPAND_SZ || v.Type == REG_SZ;
        // Text values go back to UTF-16LE with their zero unit, the form that the version 5 header
        // announces for string byte lists.
        const std::string bytes = text ? Utf8ToUtf16leZ(v.Data) : v.Data;
        if (v.Type == REG_BINARY) {
          out << "hex:";
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "hex(%x):", v.Type);
          out << buf;
        }
        for (size_t i = 0; i < bytes.size(); ++i) {
          char buf[4];
          std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
          if (i > 0) out << ",";
          // Long lists go on over lines as the format allows, so the file stays readable.
          if (i > 0 && i % 24 == 0) out << "\\\n  ";
          out << buf;
        }
      }
      out << "\n";
    }
  }
  return out.str();
}

TRegKey* TRegistryFile::FindKey(std::string_view name) {
  for (auto& key : keys_) {
    if (EqualNoCase(key.Name, name)) return &key;
  }
  return nullptr;
}

TRegKey& TRegistryFile::AddKey(std::string name) {
  keys_.push_back(TRegKey{std::move(name), {}});
  return keys_.back();
}

// XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the base is .config under
// HOME; when HOME is unset or empty, the home from the password database is used instead, or /
// when there is none.
std::filesystem::path SettingsFilePath() {
  std::filesystem::path base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : "/";
    }
    base = std::filesystem::path(home) / ".config";
  }
  return base / "Orv" / "Vistrels.reg";
}

TRegistry::TRegistry(std::filesystem::path file) : file_(std::move(file)) {}

TRegistry::~TRegistry() = default;

// Resolves `key` against the root (when it starts with a backslash) or against the currently open
// key. It then closes that key, saving it if dirty, and rereads the whole file. Returns false when
// the key is missing and canCreate is false, or when the file's folder cannot be made.
bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  std::string full;
  if (!key.empty() && key.front() == '\\') {
    full = std::string(kRoot) + std::string(key);
  } else {
    full = (current_.empty() ? std::string(kRoot) : current_) + "\\" + std::string(key);
  }
  while (full.size() > 1 && full.back() == '\\') full.pop_back();
  CloseKey();
  defects_.clear();

  std::string text;
  bool exists = false;
  bool unreadable = false;  // there is a file, but it could not be read
  {
    std::ifstream in(file_, std::ios::binary);
    if (in) {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      if (in.bad()) {
        // A read error while only reading gives false. With canCreate, the file counts as
        // unreadable and a new document starts.
        if (!canCreate) return false;
        unreadable = true;
      } else {
        text = buffer.str();
        exists = true;
      }
    } else {
      std::error_code ec;
      // A file that exists but does not open, or whose existence cannot be checked, counts as
      // unreadable, so a later save keeps a copy of it first.
      unreadable =
          std::filesystem::exists(file_, ec) || (ec && ec != std::errc::no_such_file_or_directory);
    }
  }
  replacesUnread_ = unreadable;
  if (exists) {
    try {
      document_ = TRegistryFile::Parse(text, file_.string());
      defects_ = document_->Defects();
      // A file with defective lines is also copied before a save, because the rewritten file drops
      // those lines.
      replacesUnread_ = !defects_.empty();
    } catch (const ERegistryFileError&) {
      // A bad header throws only when reading. When creating, a new empty document takes its
      // place, and the old text is copied aside before the save.
      if (!canCreate) throw;
      document_ = TRegistryFile();
      replacesUnread_ = true;
    }
  } else {
    document_ = TRegistryFile();
  }

  if (!document_->FindKey(full)) {
    if (!canCreate) {
      document_.reset();
      return false;
    }
    std::error_code ec;
    // The folder is made before the key is added, so a key whose file has no folder is not
    // reported as open.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec || !std::filesystem::is_directory(file_.parent_path())) {
      document_.reset();
      return false;
    }
    document_->AddKey(full);
    // A new key marks the document dirty, so closing writes it even when it has no values.
    dirty_ = true;
  }
  current_ = full;
  return true;
}

void TRegistry::CloseKey() {
  if (current_.empty()) return;
  // The state is cleared before saving, so a copy or save that throws leaves no key open.
  const bool dirty = dirty_;
  dirty_ = false;
  current_.clear();
  if (dirty) {
    // The copy is made before the write replaces the file, so a failed copy throws and the old
    // file stays as it was.
    if (replacesUnread_) KeepCopyOfUnreadFile();
    Commit();
    replacesUnread_ = false;
  }
  document_.reset();
}

void TRegistry::KeepCopyOfUnreadFile() {
  // What could not be read may be what someone typed by hand: the new file will not hold it.
  std::error_code ec;
  const auto status = std::filesystem::status(file_, ec);
  // Nothing there, or nothing to copy (a folder in its place): the write meets that itself.
  if (status.type() == std::filesystem::file_type::not_found ||
      (!ec && !std::filesystem::is_regular_file(status))) {
    return;
  }
  const std::string copy = file_.string() + ".bak";
  std::string reason;
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream old;
  old << in.rdbuf();
  // ec, when set, comes from the status call and gives the more telling reason.
  if (in.bad() || !in.is_open())
    reason = ec ? ec.message() : "it cannot be read";
  else if (ReplaceFileContents(copy, old.str(), &reason) == 0)
    return;
  throw ERegistryException("Cannot keep a copy of the settings file \"" + file_.string() +
                           "\" as \"" + copy + "\": " + reason);
}

void TRegistry::Commit() {
  const std::string target = file_.string();
  // Written beside the file and renamed over it only when complete, so a failure leaves the
  // old settings whole.
  std::string reason;
  if (ReplaceFileContents(target, document_->Format(), &reason) != 0)
    throw ERegistryException("Cannot save the settings file \"" + target + "\": " + reason);
}

bool TRegistry::ValueExists(std::string_view name) const { return GetDataType(name).has_value(); }

const TRegValue* TRegistry::Find(std::string_view name) const {
  // With no key open, nothing is found.
  if (current_.empty()) return nullptr;
  auto* key = const_cast<TRegistryFile&>(*document_).FindKey(current_);
  const TRegValue* v = key ? key->Find(name) : nullptr;
  if (v) return v;
  // A value that is absent only because its line was defective raises ERegistryUnreadableValue,
  // instead of reading as missing.
  for (const auto& defect : defects_) {
    if (defect.Value && EqualNoCase(*defect.Value, name) && EqualNoCase(defect.Key, current_)) {
      throw ERegistryUnreadableValue(DefectMessage(defect));
    }
  }
  return nullptr;
}

std::string TRegistry::DefectMessage(const TRegDefect& defect) const {
  std::string where = "the settings file \"" + file_.string() + "\" is not valid at line " +
                      std::to_string(defect.Line) + ": " + defect.Reason;
  // A defect tied to a value in the open key reads as a failed lookup of that value; any other
  // defect begins with a capital letter and stands alone.
  if (defect.Value && !current_.empty() && EqualNoCase(defect.Key, current_)) {
    return "Failed to get data for '" + *defect.Value + "': " + where;
  }
  where.front() = 'T';
  return where;
}

std::vector<std::string> TRegistry::DefectMessages() const {
  std::vector<std::string> messages;
  for (const auto& defect : defects_) messages.push_back(DefectMessage(defect));
  return messages;
}

// Swallows the unreadable-value exception, so a defective value simply has no type.
std::optional<uint32_t> TRegistry::GetDataType(std::string_view name) const {
  const TRegValue* v = nullptr;
  try {
    v = Find(name);
  } catch (const ERegistryUnreadableValue&) {
  }
  if (!v) return std::nullopt;
  return v->Type;
}

int TRegistry::ReadInteger(std::string_view name) const {
  const std::string quoted = "'" + std::string(name) + "'";
  const TRegValue* v = Find(name);
  if (!v) throw ERegistryException("Failed to get data for " + quoted);
  if (v->Type != REG_DWORD || v->Data.size() != 4) {
    throw ERegistryException("Invalid data type for " + quoted);
  }
  uint32_t d = 0;
  // Reassembles the dword's little-endian bytes; values above 0x7FFFFFFF come out negative after
  // the cast to int.
  for (int b = 3; b >= 0; --b) d = (d << 8) | static_cast<unsigned char>(v->Data[b]);
  return static_cast<int>(d);
}

std::string TRegistry::ReadString(std::string_view name) const {
  const TRegValue* v = Find(name);
  // A missing string reads as empty, unlike ReadInteger, which throws.
  if (!v) return {};
  if (v->Type != REG_SZ && v->Type != REG_EXPAND_SZ) {
    throw ERegistryException("Invalid data type for '" + std::string(name) + "'");
  }
  return v->Data;
}

void TRegistry::Write(std::string_view name, uint32_t type, std::string data) {
  TRegKey* key = current_.empty() ? nullptr : document_->FindKey(current_);
  if (!key) throw ERegistryException("Failed to set data for '" + std::string(name) + "'");
  key->Set(name, type, std::move(data));
  // Only a write marks the key dirty, and CloseKey saves the file only then.
  dirty_ = true;
}

void TRegistry::WriteInteger(std::string_view name, int value) {
  // A negative int is stored as its two's-complement bits, so -1 becomes ffffffff and reads back
  // as -1.
  const auto d = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>((d >> (8 * b)) & 0xFF);
  Write(name, REG_DWORD, std::move(bytes));
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  Write(name, REG_SZ, std::string(value));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  Write(name, REG_EXPAND_SZ, std::string(value));
}
