// Images: the tree connector pictures of the reports, drawn and GIF-encoded in code.
#ifndef BREAKOUT_APP_IMAGES_H
#define BREAKOUT_APP_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace breakout {

/// A two-colour picture: one byte per pixel, row by row from the top, 0 transparent, 1 ink.
struct Bitmap {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;
};

/// The GIF89a file of \p Image: a two-entry global palette (0 white, 1 \p InkRGB as 0xRRGGBB),
/// colour 0 transparent, one LZW-compressed frame. Width and height must be 1..65535 and Pixels
/// must hold Width * Height entries, each 0 or 1.
std::string EncodeGif(const Bitmap &Image, uint32_t InkRGB);

/// One picture that the reports load from their image folder.
struct TreeImage {
  const char *FileName;
  Bitmap Image;
};

/// Width and height of the connector pictures; a report row is drawn this tall.
constexpr int TreeImageSize = 16;

/// The five pictures of the tree column: "T.gif" (a vertical line with a branch to the right),
/// "L.gif" (the upper half of the line with the branch: the last child), "B.gif" (a vertical
/// line: an ancestor level that continues), "E.gif" (empty) and "clear.gif" (one transparent
/// pixel, stretched by the separator row).
std::vector<TreeImage> TreeImages();

/// The ink colour of the connector lines.
constexpr uint32_t TreeInk = 0x808080;

} // namespace breakout

#endif
