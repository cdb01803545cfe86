// The breakout command's state file: every report page's saved state, kept in one file across runs.
// The format and the record; StateReader reads a file, StateWriter replaces one.
#ifndef BREAKOUT_STATEFILE_H
#define BREAKOUT_STATEFILE_H

// File format, version 1. Every integer is little-endian and written byte by byte.
//
//   header   8 bytes  magic "BRKSTATE"
//            u32      format version (1)
//            u32      record count
//   record   u32      name length
//   (each)   bytes    page name
//            u8       encoding: 0 raw, 1 zlib stream (RFC 1950) of the blob
//            u64      blob length (uncompressed)
//            u64      stored length (bytes that follow)
//            u32      CRC-32 of the uncompressed blob
//            bytes    stored bytes
//   trailer  u32      CRC-32 of every byte before the trailer
//
// CRC-32 is the ISO-HDLC polynomial as computed by zlib's crc32(). A raw record stores exactly
// its blob (stored length = blob length). A blob is deflated at level 1 when that makes it
// smaller; a sample spread through a large blob decides first whether deflating is worth trying,
// so incompressible blobs are stored raw at little cost. Page names are unique within a file.

#include <string>

namespace breakout {

/// One page's saved state: the page's name and the opaque bytes its SaveState wrote.
struct StateRecord {
  std::string Name;
  std::string Blob;
};

} // namespace breakout

#include "StateReader.h"
#include "StateWriter.h"

#endif // BREAKOUT_STATEFILE_H
