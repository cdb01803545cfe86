// ClientShard: which of N shares of the work a client's accesses go to.
#ifndef BREAKOUT_APP_CLIENTSHARD_H
#define BREAKOUT_APP_CLIENTSHARD_H

#include "TextHash.h"

#include <string_view>

namespace breakout {

/// The share, 0 to \p N - 1, of the client (or any key text) \p Key: the same for the same text
/// in every run and on every machine, so every access of a client lands in one share and keeps
/// its order there. \p N is at least 1.
inline unsigned ShardOfKey(std::string_view Key, unsigned N) {
  return unsigned(HashTextBytes(Key.data(), Key.size()) % N);
}

} // namespace breakout

#endif
