#include "imageio/gif/gif_lzw.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxBits = 12;
constexpr int kCodeSpace = 1 << kMaxBits;
// A prime a little above the code space keeps the probe chains short.
constexpr int kHashSize = 5003;
// 8 minus the number of doublings of the hash size that stay below 65535.
constexpr int kHashShift = 4;
// Sub-blocks carry 254 data bytes; decoders accept any length up to 255.
constexpr int kPacketSize = 254;
// Whole sub-blocks are collected and handed to the stream in large pieces.
constexpr size_t kFlushSize = 64 * 1024;

// Walks the rows of the image in the order they are stored in the file: top-down, or the four
// passes of an interlaced image. Passes whose first row lies below the image are skipped, so
// short interlaced images never read outside the index buffer.
class TGifRowOrder {
 public:
  TGifRowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}

  int Row() const { return row_; }

  void Advance() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    static constexpr int kStep[4] = {8, 8, 4, 2};
    static constexpr int kStart[4] = {0, 4, 2, 1};
    row_ += kStep[pass_];
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      row_ = kStart[pass_];
    }
  }

 private:
  int height_;
  bool interlaced_;
  int pass_ = 0;
  int row_ = 0;
};

// One encoding run. Allocated per call and dropped on return.
class TGifLzwState {
 public:
  TGifLzwState(std::ostream& stream, int codeSize)
      : stream_(stream),
        initBits_(codeSize + 1),
        nBits_(codeSize + 1),
        maxCode_((1 << (codeSize + 1)) - 1),
        clearCode_(1 << codeSize),
        eofCode_(clearCode_ + 1),
        freeEnt_(clearCode_ + 2) {
    out_.reserve(kFlushSize + kPacketSize + 1);
  }

  void Run(const uint8_t* indices, int width, int height, bool interlaced) {
    if (width <= 0 || height <= 0) {
      // Nothing to compress: still a well-formed (empty) code stream.
      Output(clearCode_);
      Output(eofCode_);
      return;
    }
    TGifRowOrder order(height, interlaced);
    const uint8_t* row = indices + static_cast<size_t>(order.Row()) * width;
    int ent = row[0];
    ClearHash();
    Output(clearCode_);
    int x = 1;
    for (int rowsLeft = height; rowsLeft > 0;) {
      for (; x < width; ++x) {
        int c = row[x];
        int32_t fcode = (static_cast<int32_t>(c) << kMaxBits) + ent;
        int i = (c << kHashShift) ^ ent;
        if (htab_[i] == fcode) {
          ent = codetab_[i];
          continue;
        }
        if (htab_[i] >= 0) {
          int disp = (i == 0) ? 1 : kHashSize - i;
          bool found = false;
          do {
            i -= disp;
            if (i < 0) i += kHashSize;
            if (htab_[i] == fcode) {
              found = true;
              break;
            }
          } while (htab_[i] > 0);
          if (found) {
            ent = codetab_[i];
            continue;
          }
        }
        Output(ent);
        ent = c;
        if (freeEnt_ < kCodeSpace) {
          codetab_[i] = static_cast<uint16_t>(freeEnt_++);
          htab_[i] = fcode;
        } else {
          ClearBlock();
        }
      }
      if (--rowsLeft == 0) break;
      order.Advance();
      row = indices + static_cast<size_t>(order.Row()) * width;
      x = 0;
    }
    Output(ent);
    Output(eofCode_);
  }

  // Writes what is left in the output buffer and the block terminator.
  void Finish() {
    out_.push_back(0);
    stream_.write(reinterpret_cast<const char*>(out_.data()),
                  static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

 private:
  void ClearHash() { htab_.fill(-1); }

  void ClearBlock() {
    ClearHash();
    freeEnt_ = clearCode_ + 2;
    clearFlag_ = true;
    Output(clearCode_);
  }

  void Output(int code) {
    accum_ &= (1u << bitsHeld_) - 1u;
    if (bitsHeld_ > 0)
      accum_ |= static_cast<uint32_t>(code) << bitsHeld_;
    else
      accum_ = static_cast<uint32_t>(code);
    bitsHeld_ += nBits_;
    while (bitsHeld_ >= 8) {
      CharOut(static_cast<uint8_t>(accum_ & 0xFF));
      accum_ >>= 8;
      bitsHeld_ -= 8;
    }
    // The width grows only after the code that made the table outgrow it has gone out,
    // matching what decoders expect.
    if (freeEnt_ > maxCode_ || clearFlag_) {
      if (clearFlag_) {
        nBits_ = initBits_;
        maxCode_ = (1 << nBits_) - 1;
        clearFlag_ = false;
      } else {
        ++nBits_;
        maxCode_ = (nBits_ == kMaxBits) ? kCodeSpace : (1 << nBits_) - 1;
      }
    }
    if (code == eofCode_) {
      while (bitsHeld_ > 0) {
        CharOut(static_cast<uint8_t>(accum_ & 0xFF));
        accum_ >>= 8;
        bitsHeld_ -= 8;
      }
      FlushPacket();
    }
  }

  void CharOut(uint8_t byte) {
    packet_[packetLength_++] = byte;
    if (packetLength_ >= kPacketSize) FlushPacket();
  }

  void FlushPacket() {
    if (packetLength_ == 0) return;
    out_.push_back(static_cast<uint8_t>(packetLength_));
    out_.insert(out_.end(), packet_.begin(), packet_.begin() + packetLength_);
    packetLength_ = 0;
    if (out_.size() >= kFlushSize) {
      stream_.write(reinterpret_cast<const char*>(out_.data()),
                    static_cast<std::streamsize>(out_.size()));
      out_.clear();
    }
  }

  std::ostream& stream_;
  int initBits_;
  int nBits_;
  int maxCode_;
  int clearCode_;
  int eofCode_;
  int freeEnt_;
  bool clearFlag_ = false;
  uint32_t accum_ = 0;
  int bitsHeld_ = 0;
  std::array<int32_t, kHashSize> htab_{};
  std::array<uint16_t, kHashSize> codetab_{};
  std::array<uint8_t, kPacketSize> packet_{};
  int packetLength_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

void GifLzwEncode(std::ostream& stream, int height, int width, bool interlaced,
                  const uint8_t* indices, int bits) {
  // Two is the smallest code size a GIF decoder accepts, so black-and-white data uses it too.
  const int codeSize = std::max(bits, 2);
  const char sizeByte = static_cast<char>(codeSize);
  stream.write(&sizeByte, 1);
  auto state = std::make_unique<TGifLzwState>(stream, codeSize);
  state->Run(indices, width, height, interlaced);
  state->Finish();
}

TGifLzwEncoder DefaultGifLzwEncoder = GifLzwEncode;
