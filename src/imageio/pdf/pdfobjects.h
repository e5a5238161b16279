#pragma once

// The handful of PDF object kinds the document writer needs, and the routines that lay a
// list of them out as a file. Write-only: nothing here parses PDF.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class TImPDFObject {
 public:
  TImPDFObject() = default;
  TImPDFObject(const TImPDFObject&) = delete;
  TImPDFObject& operator=(const TImPDFObject&) = delete;
  virtual ~TImPDFObject() = default;

  // Appends the object's text form; remembers where it started.
  virtual void WriteToStream(std::ostream& stream) = 0;

  int32_t ObjectNumber() const { return objectNumber_; }
  void SetObjectNumber(int32_t number) { objectNumber_ = number; }
  // 64 bits so that documents past 2 GiB still get a correct cross-reference table.
  int64_t Offset() const { return offset_; }
  void SetOffset(int64_t offset) { offset_ = offset; }
  // A shared object is not freed by the container holding it; its owner frees it.
  bool Shared() const { return shared_; }
  void SetShared(bool shared) { shared_ = shared; }

 protected:
  void NoteOffset(std::ostream& stream);

 private:
  int32_t objectNumber_ = 0;
  int64_t offset_ = 0;
  bool shared_ = false;
};

class TImPDFRefObject : public TImPDFObject {
 public:
  TImPDFRefObject(int32_t number, int32_t generation) : number_(number), generation_(generation) {}
  void WriteToStream(std::ostream& stream) override;
  int32_t Number() const { return number_; }
  int32_t Generation() const { return generation_; }

 private:
  int32_t number_;
  int32_t generation_;
};

class TImPDFBooleanObject : public TImPDFObject {
 public:
  explicit TImPDFBooleanObject(bool value) : value_(value) {}
  void WriteToStream(std::ostream& stream) override;
  bool Value() const { return value_; }

 private:
  bool value_;
};

class TImPDFNumericObject : public TImPDFObject {
 public:
  explicit TImPDFNumericObject(double value) : value_(value) {}
  void WriteToStream(std::ostream& stream) override;
  double Value() const { return value_; }

 private:
  double value_;
};

class TImPDFStringObject : public TImPDFObject {
 public:
  explicit TImPDFStringObject(std::string text) : text_(std::move(text)) {}
  void WriteToStream(std::ostream& stream) override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class TImPDFNameObject : public TImPDFObject {
 public:
  // The name without its leading slash.
  explicit TImPDFNameObject(std::string name) : name_(std::move(name)) {}
  void WriteToStream(std::ostream& stream) override;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

class TImPDFArrayObject : public TImPDFObject {
 public:
  TImPDFArrayObject() = default;
  ~TImPDFArrayObject() override;
  void WriteToStream(std::ostream& stream) override;
  // Takes ownership unless the element is shared.
  void Add(TImPDFObject* element) { elements_.push_back(element); }
  int Count() const { return static_cast<int>(elements_.size()); }
  TImPDFObject* Item(int index) const { return elements_.at(index); }

 private:
  std::vector<TImPDFObject*> elements_;
};

class TImPDFDictionaryObject : public TImPDFObject {
 public:
  TImPDFDictionaryObject() = default;
  ~TImPDFDictionaryObject() override;
  void WriteToStream(std::ostream& stream) override;

  // Keys are stored without the leading slash; entries keep insertion order. The dictionary
  // takes ownership of every value that is not shared.
  void Add(const std::string& key, TImPDFObject* value);
  void Insert(int index, const std::string& key, TImPDFObject* value);
  // -1 when the key is absent.
  int IndexOf(const std::string& key) const;
  TImPDFObject* Item(int index) const { return entries_.at(index).second; }
  const std::string& Key(int index) const { return entries_.at(index).first; }
  // Frees the value that was there (unless shared) and takes the new one.
  void Replace(int index, TImPDFObject* value);
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<std::pair<std::string, TImPDFObject*>> entries_;
};

class TImPDFStreamObject : public TImPDFObject {
 public:
  TImPDFStreamObject();
  // Copies the bytes; the caller keeps its source.
  TImPDFStreamObject(const uint8_t* bytes, int32_t length);
  ~TImPDFStreamObject() override;
  void WriteToStream(std::ostream& stream) override;

  TImPDFDictionaryObject* Dictionary() { return dictionary_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  int32_t DataLength() const { return static_cast<int32_t>(data_.size()); }
  // Hands a filled buffer over to the stream without another copy.
  void SetData(std::vector<uint8_t>&& data) { data_ = std::move(data); }

 private:
  std::vector<uint8_t> data_;
  TImPDFDictionaryObject* dictionary_;
};

// Registered objects in object-number order. It owns nothing.
using TImPDFObjectList = std::vector<TImPDFObject*>;

// Appends the object and numbers it by its 1-based position.
void RegisterObject(TImPDFObjectList& list, TImPDFObject* object);
void WritePdfHeader(std::ostream& stream);
void WritePdfObjects(std::ostream& stream, const TImPDFObjectList& list);
// Cross-reference table and trailer; object 1 is always the catalog.
void WritePdfTrailer(std::ostream& stream, const TImPDFObjectList& list, const TImPDFObject* info);
