#include "imageio/pdf/pdflzw.h"

#include <algorithm>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
// Clearing a little before the 12-bit limit keeps every reader's table in range.
constexpr int kLastCode = 4093;

}  // namespace

TPdfLzwEncoder::TPdfLzwEncoder() : keys_(kHashSize, -1), codes_(kHashSize, 0) {
  PutCode(kClearCode);
}

void TPdfLzwEncoder::ResetTable() {
  std::fill(keys_.begin(), keys_.end(), -1);
  nextCode_ = 258;
  codeWidth_ = 9;
}

int TPdfLzwEncoder::Find(int prefix, uint8_t byte, size_t& slot) const {
  const int32_t key = (prefix << 8) | byte;
  slot = static_cast<size_t>(key) % kHashSize;
  while (keys_[slot] != -1) {
    if (keys_[slot] == key) return codes_[slot];
    if (++slot == kHashSize) slot = 0;
  }
  return -1;
}

void TPdfLzwEncoder::PutCode(int code) {
  bitBuffer_ = (bitBuffer_ << codeWidth_) | static_cast<uint32_t>(code);
  bitCount_ += codeWidth_;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    output_.push_back(static_cast<uint8_t>(bitBuffer_ >> bitCount_));
  }
  bitBuffer_ &= (1u << bitCount_) - 1;
}

void TPdfLzwEncoder::Encode(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = data[i];
    if (prefix_ < 0) {
      prefix_ = byte;
      continue;
    }
    size_t slot = 0;
    const int code = Find(prefix_, byte, slot);
    if (code >= 0) {
      prefix_ = code;
      continue;
    }
    PutCode(prefix_);
    if (nextCode_ >= kLastCode) {
      // The reader adds no entry for the code that follows a clear, and neither do we.
      PutCode(kClearCode);
      ResetTable();
    } else {
      keys_[slot] = (prefix_ << 8) | byte;
      codes_[slot] = static_cast<int16_t>(nextCode_++);
      // The reader is one entry behind us and widens one code early; both meet here.
      if (nextCode_ == 512 || nextCode_ == 1024 || nextCode_ == 2048) ++codeWidth_;
    }
    prefix_ = byte;
  }
}

void TPdfLzwEncoder::Finish() {
  if (prefix_ >= 0) {
    PutCode(prefix_);
    // The reader adds an entry for this last code too, which may widen the end code.
    ++nextCode_;
    if (nextCode_ == 512 || nextCode_ == 1024 || nextCode_ == 2048) ++codeWidth_;
    prefix_ = -1;
  }
  PutCode(kEndCode);
  if (bitCount_ > 0) {
    output_.push_back(static_cast<uint8_t>(bitBuffer_ << (8 - bitCount_)));
    bitBuffer_ = 0;
    bitCount_ = 0;
  }
}

std::vector<uint8_t> PdfRunLengthEncode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() / 2 + 16);
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal stretch, ended by the next pair of equal bytes.
    size_t start = i;
    size_t length = 0;
    while (i < n && length < 128) {
      if (i + 1 < n && data[i + 1] == data[i]) break;
      ++i;
      ++length;
    }
    out.push_back(static_cast<uint8_t>(length - 1));
    out.insert(out.end(), data.begin() + start, data.begin() + start + length);
  }
  out.push_back(128);
  return out;
}
