/*
 * Builds and checks GIF files for tests without using the encoder's own code. DecodeImageData
 * unpacks one LZW image stream, and ParseGif walks a whole single-image GIF89a, passing its image
 * data to DecodeImageData and undoing interlace with InterlacedRowOrder. WrapInGif builds the
 * smallest file that can hold an encoded stream. Outside decoders run through RunCommand, and
 * their rasters are read back with ParsePnm or as raw RGB. Files go to one temp folder per
 * process, which is created on the first TempPath call and deleted with its contents when static
 * objects are destroyed.
 */
#include "support/gif_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/temp_folder.h"

namespace giftest {

// Copies the sub-block payloads into one byte string first, recording each length, and only then
// decodes codes from it. Malformed input stops with an error and keeps the indices and codes
// produced up to that point.
TDecoded DecodeImageData(const std::vector<uint8_t>& data, size_t start) {
  TDecoded result;
  size_t pos = start;
  if (pos >= data.size()) {
    result.error = "no code size byte";
    return result;
  }
  // The GIF minimum code size must be 2 to 8; anything else is rejected before any sub-block is
  // read.
  const int codeSize = data[pos++];
  if (codeSize < 2 || codeSize > 8) {
    result.error = "bad code size " + std::to_string(codeSize);
    return result;
  }
  std::vector<uint8_t> bytes;
  for (;;) {
    if (pos >= data.size()) {
      result.error = "missing block terminator";
      return result;
    }
    int length = data[pos++];
    if (length == 0) break;
    if (pos + length > data.size()) {
      result.error = "sub-block runs past the end";
      return result;
    }
    result.subBlockLengths.push_back(length);
    bytes.insert(bytes.end(), data.begin() + pos, data.begin() + pos + length);
    pos += length;
  }
  // Counts the code size byte, every sub-block with its length byte, and the zero terminator, so
  // ParseGif can step past the whole block.
  result.bytesUsed = pos - start;

  // With code size 2, clear is 4, EOF is 5 and the first free entry is 6. Codes start 3 bits wide
  // and grow to 4 once entry 8 is next.
  const int clearCode = 1 << codeSize;
  const int eofCode = clearCode + 1;
  // Each entry is a prefix code plus a last byte, and roots have prefix -1. first holds each
  // string's opening byte, so a new entry's head is found without walking its chain.
  std::vector<int> prefix(4096, -1);
  std::vector<uint8_t> suffix(4096, 0);
  std::vector<uint8_t> first(4096, 0);
  for (int i = 0; i < clearCode; ++i) {
    suffix[i] = static_cast<uint8_t>(i);
    first[i] = static_cast<uint8_t>(i);
  }
  int width = codeSize + 1;
  int next = clearCode + 2;
  int prev = -1;
  uint64_t accum = 0;
  int held = 0;
  size_t in = 0;
  std::vector<uint8_t> scratch;
  // Walks the prefix chain from the code back to a root, collecting bytes last to first, then
  // appends them reversed.
  auto emit = [&](int code) {
    scratch.clear();
    for (int c = code; c >= 0; c = prefix[c]) scratch.push_back(suffix[c]);
    result.indices.insert(result.indices.end(), scratch.rbegin(), scratch.rend());
  };
  for (;;) {
    // Each byte joins the accumulator above the bits already held, so codes are taken least
    // significant bit first, as GIF packs them.
    while (held < width && in < bytes.size()) {
      accum |= static_cast<uint64_t>(bytes[in++]) << held;
      held += 8;
    }
    if (held < width) {
      result.error = "data ended without EOF code";
      return result;
    }
    int code = static_cast<int>(accum & ((1u << width) - 1));
    accum >>= width;
    held -= width;
    result.codes.push_back({code, width});
    // Clear resets the width and the table and forgets the previous code, so the code after it
    // must be a literal.
    if (code == clearCode) {
      width = codeSize + 1;
      next = clearCode + 2;
      prev = -1;
      continue;
    }
    if (code == eofCode) break;
    if (prev < 0) {
      if (code >= clearCode) {
        result.error = "first code after clear is not a literal";
        return result;
      }
      emit(code);
      prev = code;
      continue;
    }
    uint8_t head;
    // A known code gives its own string. The code being defined right now is the previous string
    // plus that string's first byte: if prev stands for "ab", code == next gives "aba".
    if (code < next) {
      head = first[code];
      emit(code);
    } else if (code == next) {
      head = first[prev];
      emit(prev);
      result.indices.push_back(head);
    } else {
      result.error = "code " + std::to_string(code) + " beyond table end " + std::to_string(next);
      return result;
    }
    // At 4096 entries the table stops growing and the width stays at 12 until a clear code
    // arrives.
    if (next < 4096) {
      prefix[next] = prev;
      suffix[next] = head;
      first[next] = first[prev];
      ++next;
      // Widens as soon as the next entry needs one more bit, e.g. from 3 to 4 bits when next
      // reaches 8.
      if (next == (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  // Bytes after EOF are reported as an error, but the indices decoded before them are kept.
  if (in < bytes.size()) result.error = "bytes left after EOF code";
  return result;
}

// Four passes with starts 0, 4, 2, 1 and steps 8, 8, 4, 2. For height 10 this gives 0, 8, 4, 2, 6,
// 1, 3, 5, 7, 9.
std::vector<int> InterlacedRowOrder(int height) {
  std::vector<int> rows;
  const int start[4] = {0, 4, 2, 1};
  const int step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int row = start[pass]; row < height; row += step[pass]) rows.push_back(row);
  return rows;
}

// imageData is placed right after the image descriptor, so it must already begin with the code
// size byte and end with the block terminator, as DecodeImageData reads it.
std::vector<uint8_t> WrapInGif(const std::vector<uint8_t>& imageData, int width, int height,
                               int bits, bool interlaced) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](int v) {
    gif.push_back(static_cast<uint8_t>(v & 0xFF));
    gif.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  put16(width);
  put16(height);
  // Sets the global-table flag; colour resolution and table size both hold bits - 1 in their
  // three-bit fields.
  gif.push_back(static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  // Background index and pixel aspect ratio are both left at zero.
  gif.push_back(0);
  gif.push_back(0);
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) {
    // Evenly spaced grays from 0 to 255: with bits 2 the entries are 0, 85, 170 and 255.
    uint8_t v = static_cast<uint8_t>(i * 255 / (entries - 1));
    gif.insert(gif.end(), {v, v, v});
  }
  // Image separator, then an image at the origin covering the whole screen with no local table;
  // 0x40 is the interlace flag.
  gif.push_back(0x2C);
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  gif.push_back(interlaced ? 0x40 : 0x00);
  gif.insert(gif.end(), imageData.begin(), imageData.end());
  // GIF trailer, ending the file.
  gif.push_back(0x3B);
  return gif;
}

namespace {

// The folder of this process's temp files, made on first use and removed with everything in it
// when the process ends, whatever the tests left there.
class TProcessTempFolder {
 public:
  // call_once creates the folder a single time even when several threads ask. TempPath turns an
  // empty result into an exception.
  const std::filesystem::path& Path() {
    std::call_once(made_, [this] { path_ = vistrel_test::MakeTempFolder("vistrel_io_test_"); });
    return path_;
  }
  // Errors are ignored because this runs during static destruction. If Path was never called,
  // nothing was created and nothing is removed.
  ~TProcessTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::once_flag made_;
  std::filesystem::path path_;
};

// A single static instance, so every TempPath name in the process shares one folder that outlives
// all tests.
TProcessTempFolder processTempFolder;

}  // namespace

// Names are not made unique here, so the same name always gives the same path.
std::string TempPath(const std::string& name) {
  const std::filesystem::path& dir = processTempFolder.Path();
  if (dir.empty()) throw std::runtime_error("cannot make a temp folder for the test's files");
  return (dir / name).string();
}

// Replaces any existing file. Open and write failures are not reported, so callers only notice
// them through later reads.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A missing or unreadable file gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Wraps the command in coreutils timeout so a hung process is stopped after `seconds`. Only stdout
// is captured, which is why callers add 2>&1 or 2>/dev/null. Returns -1 if the pipe cannot open or
// the shell did not exit normally.
int RunCommand(const std::string& command, std::string* output, int seconds) {
  std::string full = "timeout " + std::to_string(seconds) + " " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  // The output is handed over whatever the exit status was.
  if (output) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unknown magic, a non-positive size or a wrong maxval gives a zero-size image. A raster that
// is too short gives an empty one.
TRgbImage ParsePnm(const std::vector<uint8_t>& bytes) {
  TRgbImage image;
  size_t pos = 0;
  // Returns the next run of non-space characters. A # skips to the end of its line. At the end of
  // data it returns an empty string, which atoi reads as 0.
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      char c = static_cast<char>(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t.push_back(c);
        ++pos;
      }
    }
    return t;
  };
  std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") return image;
  int width = std::atoi(token().c_str());
  int height = std::atoi(token().c_str());
  int maxval = magic == "P4" ? 1 : std::atoi(token().c_str());
  ++pos;  // the single whitespace before the raster
  // P5 and P6 need maxval 255, so 16-bit rasters are refused. P4 reads no maxval token and counts
  // as 1.
  if (width <= 0 || height <= 0 || maxval != (magic == "P4" ? 1 : 255)) return image;
  const size_t pixels = static_cast<size_t>(width) * height;
  image.rgb.resize(pixels * 3);
  if (magic == "P6") {
    if (bytes.size() < pos + pixels * 3) return {};
    std::copy(bytes.begin() + pos, bytes.begin() + pos + pixels * 3, image.rgb.begin());
  } else if (magic == "P5") {
    if (bytes.size() < pos + pixels) return {};
    for (size_t i = 0; i < pixels; ++i)
      image.rgb[i * 3] = image.rgb[i * 3 + 1] = image.rgb[i * 3 + 2] = bytes[pos + i];
  } else {
    // P4 rows are padded to whole bytes, most significant bit first, and a set bit is black: width
    // 10 takes 2 bytes per row.
    const size_t rowBytes = (width + 7) / 8;
    if (bytes.size() < pos + rowBytes * height) return {};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        bool black = bytes[pos + y * rowBytes + x / 8] & (0x80 >> (x % 8));
        uint8_t v = black ? 0 : 255;
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        image.rgb[i] = image.rgb[i + 1] = image.rgb[i + 2] = v;
      }
  }
  image.width = width;
  image.height = height;
  return image;
}

namespace {

// Decoded rasters of page-sized images are tens of megabytes; none is kept once read.
TRgbImage DecodeViaPnm(const std::string& command, const std::string& pnmPath) {
  // The output file is read and removed before the status is checked, so a failed run leaves no
  // file behind.
  std::string ignored;
  const int status = RunCommand(command, &ignored);
  std::vector<uint8_t> bytes = ReadFile(pnmPath);
  std::filesystem::remove(pnmPath);
  if (status != 0) return {};
  return ParsePnm(bytes);
}

}  // namespace

// Takes width and height from the logical screen fields at offsets 6 and 8, because the raw RGB
// output has no header. Output of any size other than width*height*3 is rejected.
TRgbImage DecodeWithGiflib(const std::string& gifPath) {
  std::vector<uint8_t> gif = ReadFile(gifPath);
  if (gif.size() < 10) return {};
  const int width = gif[6] | (gif[7] << 8);
  const int height = gif[8] | (gif[9] << 8);
  const std::string out = gifPath + ".rgb";
  std::string ignored;
  const int status = RunCommand("gif2rgb -1 -o '" + out + "' '" + gifPath + "' 2>&1", &ignored);
  TRgbImage image;
  image.rgb = ReadFile(out);
  std::filesystem::remove(out);
  if (status != 0) return {};
  if (image.rgb.size() != static_cast<size_t>(width) * height * 3) return {};
  image.width = width;
  image.height = height;
  return image;
}

TRgbImage DecodeWithMagick(const std::string& gifPath) {
  const std::string out = gifPath + ".magick.ppm";
  // -depth 8 keeps samples to one byte, so the PPM carries the maxval 255 that ParsePnm requires.
  return DecodeViaPnm("/usr/bin/convert '" + gifPath + "' -depth 8 'ppm:" + out + "' 2>&1", out);
}

TRgbImage DecodeWithNetpbm(const std::string& gifPath) {
  const std::string out = gifPath + ".netpbm.pnm";
  // giftopnm writes to stdout, which the shell redirects into the file that DecodeViaPnm reads.
  return DecodeViaPnm("giftopnm '" + gifPath + "' > '" + out + "'", out);
}

}  // namespace giftest

namespace giftest {

// Walks the header, the optional global table, then blocks up to the trailer, stopping at the
// first error. Only one image descriptor is allowed. Graphic control and comment extensions are
// kept; other extensions are read past. u16 does no bounds check, so each caller checks the length
// first.
TGifFile ParseGif(const std::vector<uint8_t>& b) {
  TGifFile f;
  auto u16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  if (b.size() < 13) {
    f.error = "no logical screen";
    return f;
  }
  f.signature.assign(b.begin(), b.begin() + 6);
  f.screenWidth = u16(6);
  f.screenHeight = u16(8);
  f.packed = b[10];
  f.background = b[11];
  f.aspect = b[12];
  size_t pos = 13;
  if (f.packed & 0x80) {
    // A size field of N means 2^(N+1) entries of 3 bytes each: N = 7 gives 768 bytes.
    const size_t tableBytes = 3u << ((f.packed & 7) + 1);
    if (pos + tableBytes > b.size()) {
      f.error = "colour table runs past the end";
      return f;
    }
    f.colourTable.assign(b.begin() + pos, b.begin() + pos + tableBytes);
    pos += tableBytes;
  }
  bool haveImage = false;
  while (pos < b.size()) {
    const uint8_t kind = b[pos++];
    if (kind == 0x3B) {
      f.trailer = true;
      if (pos != b.size()) f.error = "bytes after the trailer";
      break;
    }
    if (kind == 0x21) {
      // An introducer as the very last byte ends the walk, and the missing trailer is reported
      // below.
      if (pos >= b.size()) break;
      const uint8_t label = b[pos++];
      std::vector<std::string> blocks;
      for (;;) {
        if (pos >= b.size()) {
          f.error = "extension without terminator";
          return f;
        }
        const size_t length = b[pos++];
        if (length == 0) break;
        if (pos + length > b.size()) {
          f.error = "extension sub-block runs past the end";
          return f;
        }
        blocks.emplace_back(b.begin() + pos, b.begin() + pos + length);
        pos += length;
      }
      // A graphic control extension must be exactly one 4-byte sub-block; a later one replaces an
      // earlier one.
      if (label == 0xF9) {
        if (blocks.size() != 1 || blocks[0].size() != 4) {
          f.error = "malformed graphic control extension";
          return f;
        }
        f.hasControl = true;
        f.control.assign(blocks[0].begin(), blocks[0].end());
      } else if (label == 0xFE) {
        f.hasComment = true;
        // Comment sub-blocks pile up across all comment extensions in the file.
        f.commentBlocks.insert(f.commentBlocks.end(), blocks.begin(), blocks.end());
      }
      continue;
    }
    // Anything other than an image descriptor here, a second descriptor, or fewer than 9
    // descriptor bytes is an error.
    if (kind != 0x2C || haveImage || pos + 9 > b.size()) {
      f.error = "unexpected block " + std::to_string(kind);
      return f;
    }
    haveImage = true;
    f.left = u16(pos);
    f.top = u16(pos + 2);
    f.width = u16(pos + 4);
    f.height = u16(pos + 6);
    f.imagePacked = b[pos + 8];
    pos += 9;
    f.imageDataOffset = pos;
    TDecoded data = DecodeImageData(b, pos);
    if (!data.error.empty()) {
      f.error = "image data: " + data.error;
      return f;
    }
    pos += data.bytesUsed;
    const size_t pixels = static_cast<size_t>(f.width) * f.height;
    // The decoded pixel count must equal width times height exactly; extra pixels count as an
    // error too.
    if (data.indices.size() != pixels) {
      f.error = "image data holds " + std::to_string(data.indices.size()) + " pixels, not " +
                std::to_string(pixels);
      return f;
    }
    // Puts stream rows back in place in InterlacedRowOrder, f.width pixels each: for height 10 the
    // third stream row lands on row 4.
    if (f.imagePacked & 0x40) {
      f.indices.resize(pixels);
      size_t k = 0;
      for (int row : InterlacedRowOrder(f.height)) {
        std::copy(data.indices.begin() + k, data.indices.begin() + k + f.width,
                  f.indices.begin() + static_cast<size_t>(row) * f.width);
        k += f.width;
      }
    } else {
      f.indices = std::move(data.indices);
    }
  }
  // Checked only when no earlier error exists, so the first problem found is the one reported.
  if (f.error.empty() && !haveImage) f.error = "no image";
  if (f.error.empty() && !f.trailer) f.error = "no trailer";
  return f;
}

}  // namespace giftest
