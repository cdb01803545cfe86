// The breakout command's state file: every report page's saved state, kept in one file across runs.
// The format and the record; StateReader reads a file, StateWriter replaces one.
#ifndef BREAKOUT_STATEFILE_H
#define BREAKOUT_STATEFILE_H

// File format, version 2. Every integer is little-endian and written byte by byte.
//
//   header   8 bytes  magic "BRKSTATE"
//            u32      format version (2)
//            u32      record count
//   record   u8       kind: 0 a page's saved state, 1 a record of the command's own
//   (each)   u32      name length
//            bytes    name (the page's name, or the name of the command's record)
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
// so incompressible blobs are stored raw at little cost. A deflated blob is one zlib stream,
// deflated in blocks of 1 MiB on several threads (BlockDeflate.h). Names are unique within a file for each
// kind, so no page name can ever be mistaken for one of the command's own records.
//
// Version 1 is version 2 without the kind byte: every record is a page's. It is still read; every
// file written is version 2, which a program that reads only version 1 refuses rather than
// carrying the command's records over as if they were pages' (and then trusting stale ones).

#include <cstdint>
#include <string>
#include <vector>

namespace breakout {

/// What a record holds.
enum : uint8_t {
  RecordPage = 0, ///< a page's saved state: the page's name and what its SaveState wrote
  RecordHost = 1, ///< one of the command's own records (its figures, what it read of each input)
};

/// One record of the state file: its kind, its name and its opaque bytes.
struct StateRecord {
  std::string Name;
  std::string Blob;
  uint8_t Kind = RecordPage;
};

/// The command's own record named \p Name in \p Records, or null.
inline StateRecord *FindHostRecord(std::vector<StateRecord> &Records, const std::string &Name) {
  for (StateRecord &R : Records)
    if (R.Kind == RecordHost && R.Name == Name)
      return &R;
  return nullptr;
}

inline const StateRecord *FindHostRecord(const std::vector<StateRecord> &Records,
                                         const std::string &Name) {
  return FindHostRecord(const_cast<std::vector<StateRecord> &>(Records), Name);
}

/// Puts \p Blob into the command's own record named \p Name, adding the record when there is
/// none.
inline void SetHostRecord(std::vector<StateRecord> &Records, const std::string &Name,
                          std::string Blob) {
  if (StateRecord *R = FindHostRecord(Records, Name)) {
    R->Blob = std::move(Blob);
    return;
  }
  Records.push_back(StateRecord{Name, std::move(Blob), RecordHost});
}

} // namespace breakout

#include "state/StateReader.h"
#include "state/StateWriter.h"

#endif // BREAKOUT_STATEFILE_H
