// The tree pictures of the report folder: each is a GIF file that decodes to its drawing.
#include "report/Images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- A small GIF decoder, to show that the images really are pictures -------------------------

struct Decoded {
  // Turns true only at the very end of DecodeGif. While it is false, Why names the failed step and
  // the other fields may be partly filled.
  bool Ok = false;
  std::string Why;
  int Width = 0, Height = 0;
  // A palette index, or -1 when no extension names one; Art then draws every pixel as ink.
  int Transparent = -1;
  std::vector<uint32_t> Palette;
  std::vector<uint8_t> Pixels;
};

// Reads the blocks in file order, gathers the image data into one string and only then unpacks it.
// A failure returns through a comma expression, which sets Why and hands back D with Ok still
// false.
Decoded DecodeGif(const std::string &G) {
  Decoded D;
  size_t Pos = 0;
  // U8 and U16 do not check bounds, so Need must first cover all the bytes they are about to take.
  auto Need = [&](size_t N) { return Pos + N <= G.size(); };
  auto U8 = [&]() { return uint8_t(G[Pos++]); };
  auto U16 = [&]() {
    unsigned V = uint8_t(G[Pos]) | unsigned(uint8_t(G[Pos + 1])) << 8;
    Pos += 2;
    return V;
  };
  if (!Need(13) || G.compare(0, 6, "GIF89a") != 0)
    return D.Why = "no GIF89a header", D;
  Pos = 6;
  D.Width = int(U16());
  D.Height = int(U16());
  uint8_t Flags = U8();
  Pos += 2;
  if (Flags & 0x80) {
    // The low three bits give the palette size as a power of two: 0 means 2 colours, so 6 bytes.
    size_t Entries = size_t(2) << (Flags & 7);
    if (!Need(3 * Entries))
      return D.Why = "short palette", D;
    for (size_t I = 0; I < Entries; ++I) {
      uint32_t C = uint32_t(U8()) << 16;
      C |= uint32_t(U8()) << 8;
      C |= U8();
      D.Palette.push_back(C);
    }
  }
  for (;;) {
    if (!Need(1))
      return D.Why = "no image", D;
    uint8_t Tag = U8();
    if (Tag == 0x21) {
      if (!Need(1))
        return D.Why = "short extension", D;
      uint8_t Label = U8();
      bool First = true;
      for (;;) {
        if (!Need(1))
          return D.Why = "short extension", D;
        uint8_t Len = U8();
        if (!Len)
          break;
        if (!Need(Len))
          return D.Why = "short extension", D;
        // Label 0xf9 is the graphic control extension. Bit 0 of its first byte says whether the
        // index in its fourth byte is transparent; without that bit the index means nothing.
        if (Label == 0xf9 && First && Len >= 4 && (uint8_t(G[Pos]) & 1))
          D.Transparent = uint8_t(G[Pos + 3]);
        First = false;
        Pos += Len;
      }
      continue;
    }
    if (Tag != 0x2c)
      return D.Why = "unexpected block", D;
    break;
  }
  if (!Need(10))
    return D.Why = "short image descriptor", D;
  unsigned X = U16(), Y = U16(), W = U16(), H = U16();
  uint8_t ImgFlags = U8();
  // The frame must cover the whole picture, with no palette of its own (0x80) and no interlacing
  // (0x40), because the rows are taken straight from top to bottom.
  if (X || Y || int(W) != D.Width || int(H) != D.Height || (ImgFlags & 0xc0))
    return D.Why = "unexpected frame", D;
  int MinCode = U8();
  std::string Data;
  for (;;) {
    if (!Need(1))
      return D.Why = "short data", D;
    uint8_t Len = U8();
    if (!Len)
      break;
    if (!Need(Len))
      return D.Why = "short data", D;
    Data.append(G, Pos, Len);
    Pos += Len;
  }
  if (!Need(1) || uint8_t(G[Pos]) != 0x3b || Pos + 1 != G.size())
    return D.Why = "no trailer", D;

  // LZW.
  const unsigned Clear = 1u << MinCode, End = Clear + 1;
  std::vector<std::vector<uint8_t>> Table;
  // The slots of Clear and End stay empty, so that the first learned string gets code End + 1.
  // With MinCode 2 those are 4 and 5, and learning starts at 6.
  auto Reset = [&]() {
    Table.assign(End + 1, {});
    for (unsigned I = 0; I < Clear; ++I)
      Table[I] = {uint8_t(I)};
  };
  Reset();
  int Width = MinCode + 1;
  size_t Bit = 0;
  int Prev = -1;
  for (;;) {
    if (Bit + size_t(Width) > Data.size() * 8)
      return D.Why = "data ends without an end code", D;
    unsigned Code = 0;
    // Codes are packed from the lowest bit up and may straddle bytes.
    for (int I = 0; I < Width; ++I, ++Bit)
      Code |= unsigned((uint8_t(Data[Bit / 8]) >> (Bit % 8)) & 1) << I;
    if (Code == Clear) {
      Reset();
      Width = MinCode + 1;
      Prev = -1;
      continue;
    }
    if (Code == End)
      break;
    std::vector<uint8_t> Entry;
    if (Code < Table.size() && (Code < Clear || Code > End))
      Entry = Table[Code];
    else if (Code == Table.size() && Prev >= 0) {
      // A code may name the very string that this step is about to add: the previous string plus
      // its own first byte. After 1, code 6 in a fresh table of six entries means 1, 1.
      Entry = Table[size_t(Prev)];
      Entry.push_back(Table[size_t(Prev)][0]);
    } else
      return D.Why = "bad code", D;
    if (Prev >= 0 && Table.size() < 4096) {
      std::vector<uint8_t> Added = Table[size_t(Prev)];
      Added.push_back(Entry[0]);
      Table.push_back(Added);
      // The width grows as soon as the table fills it: at 8 entries, codes go from 3 to 4 bits. It
      // stops at 12 bits.
      if (Table.size() == (size_t(1) << Width) && Width < 12)
        ++Width;
    }
    D.Pixels.insert(D.Pixels.end(), Entry.begin(), Entry.end());
    Prev = int(Code);
  }
  if (D.Pixels.size() != size_t(D.Width) * size_t(D.Height))
    return D.Why = "wrong pixel count " + std::to_string(D.Pixels.size()), D;
  D.Ok = true;
  return D;
}

/// The picture as rows of "." (transparent) and "#" (ink).
std::string Art(const Decoded &D) {
  std::string S;
  for (int Y = 0; Y < D.Height; ++Y) {
    for (int X = 0; X < D.Width; ++X)
      S += int(D.Pixels[size_t(Y * D.Width + X)]) == D.Transparent ? '.' : '#';
    S += '\n';
  }
  return S;
}

TEST(TreeImages, ArePicturesOfTheirShapes) {
  std::map<std::string, std::string> Want;
  std::string Line(7, '.'), Branch(7, '.'), Empty(16, '.');
  Line += "#" + std::string(8, '.');
  Branch += std::string(9, '#');
  std::string T, L, B, E;
  for (int Y = 0; Y < 16; ++Y) {
    T += (Y == 7 ? Branch : Line) + "\n";
    // L keeps the upright down to the branch in row 7 and is blank below it, where T goes on.
    L += (Y == 7 ? Branch : Y < 7 ? Line : Empty) + "\n";
    B += Line + "\n";
    E += Empty + "\n";
  }
  Want = {{"T.gif", T}, {"L.gif", L}, {"B.gif", B}, {"E.gif", E}, {"clear.gif", ".\n"}};
  std::vector<breakout::TreeImage> Images = breakout::TreeImages();
  ASSERT_EQ(Images.size(), 5u);
  for (const breakout::TreeImage &I : Images) {
    Decoded D = DecodeGif(std::string(I.Bytes));
    ASSERT_TRUE(D.Ok) << I.FileName << ": " << D.Why;
    // A file name missing from Want yields an empty text here, which no picture with rows can
    // equal.
    EXPECT_EQ(Art(D), Want[I.FileName]) << I.FileName;
    EXPECT_EQ(D.Transparent, 0) << I.FileName;
    ASSERT_EQ(D.Palette.size(), 2u) << I.FileName;
    EXPECT_EQ(D.Palette[0], 0xffffffu) << I.FileName;
    EXPECT_EQ(D.Palette[1], 0x808080u) << I.FileName;
  }
}

} // namespace
