// DetailStream: the detailed page's records of several states merged client by client into the
// record of the whole, each state's record read as a stream, never all of them held.
#ifndef BREAKOUT_APP_DETAILSTREAM_H
#define BREAKOUT_APP_DETAILSTREAM_H

#include <string>
#include <vector>

class Serialize;

namespace breakout {

/// The name of the page whose records are streamed.
extern const char *const StreamedPage;

/// How a streamed merge of the detailed records ended.
enum class DetailStreamEnd {
  Written,    ///< The record of the whole is written.
  NotStreamed, ///< The records are not such that a stream can merge them (below); nothing of
               ///< use was written, and the merge must load them (or be refused).
  Failed,     ///< A state cannot be read or its record is damaged: the merge fails.
};

/// Writes into \p Out the saved state of the detailed page that a merge of \p Inputs writes
/// (scale/Merge: the record of the first state that holds one loaded, those of the later ones
/// taken in on top, then saved), byte for byte, reading each state's record as a stream
/// (StateRecordStream) and writing its clients in key order, a k-way merge by client key: one
/// client of each state at a time is held, never a state's records. A state without the record
/// adds nothing.
///
/// The layout of the record (the page's SaveState): the version (101), the default flag and
/// default list, the client count, then each client in ascending key order (bytes compared as
/// unsigned, a prefix first): its key and its list of records (the count, then each record's
/// date, URL and referrer). Texts are written once and then referred back to, numbered by first
/// writing (Serialize), so every text of every state is kept, once, to read back-references,
/// and once more in \p Out to write them: memory grows with the different texts, not with the
/// accesses.
///
/// NotStreamed, with \p Error saying why, when a client is in two states (states not cut by
/// client: a merge appends one's records to the other's), a state's clients are not in
/// ascending key order, a record is of version 100 (converted when loaded), or the counts add
/// up past what a count holds. Failed, with \p Error "FILE: ...", when a state
/// cannot be read, is damaged (as the whole-file reader finds it, checked as it streams by), or
/// its record is of a version the page does not read, breaks off or holds what the page would
/// refuse.
DetailStreamEnd StreamDetailedRecords(const std::vector<std::string> &Inputs, Serialize &Out,
                                      std::string &Error);

} // namespace breakout

#endif
