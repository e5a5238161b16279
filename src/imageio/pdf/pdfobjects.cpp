/*
 * Writes PDF objects as text, escaping strings and names, and lays a registered list of them out
 * as a file: header, numbered objects, cross-reference table and trailer. Arrays and dictionaries
 * own their values and free them in reverse order, skipping shared ones. WritePdfObjects must run
 * before WritePdfTrailer, because it sets the offsets the table prints, and the trailer's position
 * is read from the stream at that point.
 */
#include "imageio/pdf/pdfobjects.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

void Write(std::ostream& stream, std::string_view text) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void WriteLine(std::ostream& stream, std::string_view text) {
  Write(stream, text);
  stream.put('\n');
}

void FreeUnlessShared(TImPDFObject* object) {
  if (object != nullptr && !object->Shared()) delete object;
}

}  // namespace

// tellp reports -1 on a failed stream, which is stored as 0 rather than as a negative offset.
void TImPDFObject::NoteOffset(std::ostream& stream) {
  const auto position = stream.tellp();
  offset_ = position < 0 ? 0 : static_cast<int64_t>(position);
}

void TImPDFRefObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  Write(stream, std::to_string(number_) + " " + std::to_string(generation_) + " R");
}

void TImPDFBooleanObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  Write(stream, value_ ? "true" : "false");
}

void TImPDFNumericObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  // Readers reject exponents, so integral values never go through %g.
  if (std::trunc(value_) == value_ && std::fabs(value_) < 9.0e15) {
    Write(stream, std::to_string(static_cast<int64_t>(value_)));
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value_);
  Write(stream, text);
}

void TImPDFStringObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  std::string out;
  out.reserve(text_.size() + 2);
  out += '(';
  // Every parenthesis is escaped, not only unbalanced ones, so no text can close the string early.
  for (const char c : text_) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  out += ')';
  Write(stream, out);
}

void TImPDFNameObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (const char c : name_) {
    const auto b = static_cast<uint8_t>(c);
    // Bytes outside the printable range 0x21 to 0x7E become #XX in upper-case hex, so a space in a
    // name is written as "#20".
    if (b < 0x21 || b > 0x7E) {
      out += '#';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  Write(stream, out);
}

// Values are freed in reverse of insertion order, and shared ones are skipped.
TImPDFArrayObject::~TImPDFArrayObject() {
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) FreeUnlessShared(*it);
}

void TImPDFArrayObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  stream.put('[');
  for (TImPDFObject* element : elements_) {
    element->WriteToStream(stream);
    stream.put(' ');
  }
  stream.put(']');
}

TImPDFDictionaryObject::~TImPDFDictionaryObject() {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) FreeUnlessShared(it->second);
}

void TImPDFDictionaryObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  Write(stream, "<< ");
  for (const auto& [key, value] : entries_) {
    stream.put('/');
    Write(stream, key);
    stream.put(' ');
    value->WriteToStream(stream);
    stream.put('\n');
  }
  Write(stream, ">>");
}

void TImPDFDictionaryObject::Add(const std::string& key, TImPDFObject* value) {
  entries_.emplace_back(key, value);
}

void TImPDFDictionaryObject::Insert(int index, const std::string& key, TImPDFObject* value) {
  entries_.insert(entries_.begin() + index, {key, value});
}

int TImPDFDictionaryObject::IndexOf(const std::string& key) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

void TImPDFDictionaryObject::Replace(int index, TImPDFObject* value) {
  auto& slot = entries_.at(index).second;
  // The check keeps an object that is replaced by itself from being freed and then stored again.
  if (slot != value) FreeUnlessShared(slot);
  slot = value;
}

TImPDFStreamObject::TImPDFStreamObject() : dictionary_(new TImPDFDictionaryObject) {
  dictionary_->Add("Length", new TImPDFNumericObject(0));
}

TImPDFStreamObject::TImPDFStreamObject(const uint8_t* bytes, int32_t length)
    : TImPDFStreamObject() {
  if (bytes != nullptr && length > 0) data_.assign(bytes, bytes + length);
}

TImPDFStreamObject::~TImPDFStreamObject() { delete dictionary_; }

void TImPDFStreamObject::WriteToStream(std::ostream& stream) {
  NoteOffset(stream);
  // Length is recomputed from the data on every write, so SetData after construction still gives
  // the right value. The old numeric is freed through Replace. When the key is missing, Length
  // goes back in at the front.
  const int lengthIndex = dictionary_->IndexOf("Length");
  auto* length = new TImPDFNumericObject(DataLength());
  if (lengthIndex >= 0) {
    dictionary_->Replace(lengthIndex, length);
  } else {
    dictionary_->Insert(0, "Length", length);
  }
  dictionary_->WriteToStream(stream);
  stream.put('\n');
  WriteLine(stream, "stream");
  stream.write(reinterpret_cast<const char*>(data_.data()),
               static_cast<std::streamsize>(data_.size()));
  stream.put('\n');
  Write(stream, "endstream");
}

void RegisterObject(TImPDFObjectList& list, TImPDFObject* object) {
  list.push_back(object);
  // Numbering follows list position from 1, so the first object registered becomes object 1, which
  // the trailer names as /Root.
  object->SetObjectNumber(static_cast<int32_t>(list.size()));
}

void WritePdfHeader(std::ostream& stream) {
  WriteLine(stream, "%PDF-1.4");
  WriteLine(stream, "%\xC8\xD2\xF0\xFE");
}

void WritePdfObjects(std::ostream& stream, const TImPDFObjectList& list) {
  for (TImPDFObject* object : list) {
    const auto position = stream.tellp();
    WriteLine(stream, std::to_string(object->ObjectNumber()) + " 0 obj");
    object->WriteToStream(stream);
    stream.put('\n');
    WriteLine(stream, "endobj");
    // This offset replaces the one NoteOffset stored. The table must point at the "N 0 obj" line,
    // not at the object's body.
    object->SetOffset(position < 0 ? 0 : static_cast<int64_t>(position));
  }
}

void WritePdfTrailer(std::ostream& stream, const TImPDFObjectList& list, const TImPDFObject* info) {
  const auto xrefPosition = stream.tellp();
  // One more than the list, because the table starts with the free entry for object 0.
  const std::string size = std::to_string(list.size() + 1);
  WriteLine(stream, "xref");
  WriteLine(stream, "0 " + size);
  WriteLine(stream, "0000000000 65535 f ");
  char entry[32];
  for (const TImPDFObject* object : list) {
    // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and a
    // two-character line end.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                  static_cast<long long>(object->Offset()));
    Write(stream, entry);
  }
  WriteLine(stream, "trailer");
  WriteLine(stream, "<< /Size " + size);
  WriteLine(stream, "/Root 1 0 R");
  if (info != nullptr) WriteLine(stream, "/Info " + std::to_string(info->ObjectNumber()) + " 0 R");
  WriteLine(stream, ">>");
  WriteLine(stream, "startxref");
  WriteLine(stream, std::to_string(xrefPosition < 0 ? 0 : static_cast<int64_t>(xrefPosition)));
  WriteLine(stream, "%%EOF");
}
