#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// LZW as PDF readers decode it with "LZWDecode" and its default parameters: codes of 9 to
// 12 bits written most significant bit first, 256 clears the table, 257 ends the data, and
// the code width grows one code early. Fed in pieces (one image row at a time).
class TPdfLzwEncoder {
 public:
  TPdfLzwEncoder();
  void Encode(const uint8_t* data, size_t count);
  // Writes the last code and the end-of-data code; the output is complete afterwards.
  void Finish();
  std::vector<uint8_t>& Output() { return output_; }

 private:
  void PutCode(int code);
  void ResetTable();
  int Find(int prefix, uint8_t byte, size_t& slot) const;

  static constexpr size_t kHashSize = 8191;  // prime, about twice the 4096 codes
  std::vector<int32_t> keys_;
  std::vector<int16_t> codes_;
  std::vector<uint8_t> output_;
  int nextCode_ = 258;
  int codeWidth_ = 9;
  int prefix_ = -1;
  uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

// The PDF "RunLengthDecode" encoding of a whole block of bytes, ending with the 128 marker.
std::vector<uint8_t> PdfRunLengthEncode(const std::vector<uint8_t>& data);
