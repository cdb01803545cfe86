// Images: the tree connector pictures of the reports, as the GIF files that the report folder holds.
#ifndef BREAKOUT_APP_IMAGES_H
#define BREAKOUT_APP_IMAGES_H

#include <string_view>
#include <vector>

namespace breakout {

/// One picture that the reports load from their image folder.
struct TreeImage {
  const char *FileName;
  std::string_view Bytes; ///< The whole GIF89a file.
};

/// The five pictures of the tree column, 16 by 16 pixels (clear.gif 1 by 1), two colours: white
/// as the transparent colour and grey (#808080) ink. "T.gif", "L.gif", "B.gif", "E.gif" and
/// "clear.gif", in that order.
std::vector<TreeImage> TreeImages();

} // namespace breakout

#endif
