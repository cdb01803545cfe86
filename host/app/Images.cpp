// Images: a small GIF89a encoder (variable-width LZW) and the drawings of the five tree pictures.
#include "Images.h"

#include <cassert>
#include <unordered_map>

namespace breakout {

namespace {

void PutLE16(std::string &Out, unsigned V) {
  Out += char(V & 0xff);
  Out += char((V >> 8) & 0xff);
}

/// Packs codes least significant bit first into GIF data sub-blocks of at most 255 bytes.
class CodeWriter {
public:
  explicit CodeWriter(std::string &Out) : Out(Out) {}
  void Put(unsigned Code, int Width) {
    Acc |= uint32_t(Code) << Bits;
    Bits += Width;
    while (Bits >= 8) {
      Byte(uint8_t(Acc & 0xff));
      Acc >>= 8;
      Bits -= 8;
    }
  }
  void Finish() {
    if (Bits > 0)
      Byte(uint8_t(Acc & 0xff));
    Acc = 0;
    Bits = 0;
    FlushBlock();
    Out += '\0'; // block terminator
  }

private:
  void Byte(uint8_t B) {
    Block[BlockLen++] = B;
    if (BlockLen == 255)
      FlushBlock();
  }
  void FlushBlock() {
    if (!BlockLen)
      return;
    Out += char(BlockLen);
    Out.append(reinterpret_cast<const char *>(Block), BlockLen);
    BlockLen = 0;
  }

  std::string &Out;
  uint32_t Acc = 0;
  int Bits = 0;
  uint8_t Block[255];
  size_t BlockLen = 0;
};

/// LZW as GIF defines it: a clear code first, codes widening from MinCodeSize + 1 bits up to 12,
/// a clear code (and a fresh table) when the table is full, an end code last.
void EncodeLzw(const std::vector<uint8_t> &Pixels, int MinCodeSize, CodeWriter &W) {
  const unsigned Clear = 1u << MinCodeSize;
  const unsigned End = Clear + 1;
  std::unordered_map<uint32_t, unsigned> Table; // (prefix code << 8 | pixel) -> code
  unsigned Next = End + 1;
  int Width = MinCodeSize + 1;
  W.Put(Clear, Width);
  if (Pixels.empty()) {
    W.Put(End, Width);
    return;
  }
  unsigned Prefix = Pixels[0];
  for (size_t I = 1; I < Pixels.size(); ++I) {
    uint8_t Px = Pixels[I];
    uint32_t Key = (uint32_t(Prefix) << 8) | Px;
    auto Found = Table.find(Key);
    if (Found != Table.end()) {
      Prefix = Found->second;
      continue;
    }
    W.Put(Prefix, Width);
    if (Next < 4096) {
      Table.emplace(Key, Next);
      // The decoder adds its entry one code later, so it widens when Next passes the width.
      if (Next == (1u << Width) && Width < 12)
        ++Width;
      ++Next;
    } else {
      W.Put(Clear, Width);
      Table.clear();
      Next = End + 1;
      Width = MinCodeSize + 1;
    }
    Prefix = Px;
  }
  W.Put(Prefix, Width);
  W.Put(End, Width);
}

Bitmap Blank(int W, int H) {
  Bitmap B;
  B.Width = W;
  B.Height = H;
  B.Pixels.assign(size_t(W) * size_t(H), 0);
  return B;
}

void VLine(Bitmap &B, int X, int Y0, int Y1) {
  for (int Y = Y0; Y <= Y1; ++Y)
    B.Pixels[size_t(Y) * size_t(B.Width) + size_t(X)] = 1;
}

void HLine(Bitmap &B, int Y, int X0, int X1) {
  for (int X = X0; X <= X1; ++X)
    B.Pixels[size_t(Y) * size_t(B.Width) + size_t(X)] = 1;
}

} // namespace

std::string EncodeGif(const Bitmap &Image, uint32_t InkRGB) {
  assert(Image.Width >= 1 && Image.Width <= 65535 && Image.Height >= 1 && Image.Height <= 65535 &&
         "GIF dimensions are 1..65535");
  assert(Image.Pixels.size() == size_t(Image.Width) * size_t(Image.Height) &&
         "One pixel per position");
  std::string Out;
  Out += "GIF89a";
  // Logical screen: size, a global table of 2 colours (size field 0), background 0, no aspect.
  PutLE16(Out, unsigned(Image.Width));
  PutLE16(Out, unsigned(Image.Height));
  Out += char(0x80);
  Out += '\0';
  Out += '\0';
  // Global colour table: white, then the ink.
  Out += char(0xff);
  Out += char(0xff);
  Out += char(0xff);
  Out += char((InkRGB >> 16) & 0xff);
  Out += char((InkRGB >> 8) & 0xff);
  Out += char(InkRGB & 0xff);
  // Graphic control extension: colour 0 is transparent.
  Out += char(0x21);
  Out += char(0xf9);
  Out += char(4);
  Out += char(0x01);
  PutLE16(Out, 0);
  Out += '\0';
  Out += '\0';
  // Image descriptor: the whole screen, no local table, not interlaced.
  Out += char(0x2c);
  PutLE16(Out, 0);
  PutLE16(Out, 0);
  PutLE16(Out, unsigned(Image.Width));
  PutLE16(Out, unsigned(Image.Height));
  Out += '\0';
  // Image data: the minimum code size (2 is the least GIF allows), then the LZW sub-blocks.
  const int MinCodeSize = 2;
  Out += char(MinCodeSize);
  CodeWriter W(Out);
  EncodeLzw(Image.Pixels, MinCodeSize, W);
  W.Finish();
  Out += char(0x3b); // trailer
  return Out;
}

std::vector<TreeImage> TreeImages() {
  const int S = TreeImageSize;
  const int Mid = S / 2 - 1; // the column of the vertical line and the row of the branch
  std::vector<TreeImage> Images;

  Bitmap T = Blank(S, S);
  VLine(T, Mid, 0, S - 1);
  HLine(T, Mid, Mid, S - 1);
  Images.push_back({"T.gif", T});

  Bitmap L = Blank(S, S);
  VLine(L, Mid, 0, Mid);
  HLine(L, Mid, Mid, S - 1);
  Images.push_back({"L.gif", L});

  Bitmap B = Blank(S, S);
  VLine(B, Mid, 0, S - 1);
  Images.push_back({"B.gif", B});

  Images.push_back({"E.gif", Blank(S, S)});
  Images.push_back({"clear.gif", Blank(1, 1)});
  return Images;
}

} // namespace breakout
