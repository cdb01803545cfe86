// What the pages share when they save and read saved state.
#ifndef BREAKOUT_PAGESTATE_H
#define BREAKOUT_PAGESTATE_H

#include "BString.h"
#include "Table.h"

#include <algorithm>
#include <vector>

/// What reading a page's saved state gave.
enum class StateRead {
  Whole,       ///< A version the page reads, read with the stream good and every check passed.
  Damaged,     ///< The stream ended or broke partway, or held a value the page never writes.
  OtherVersion ///< A version the page cannot read (said on standard output); nothing more read.
};

/// Tells, on standard output, that the saved state of page \p Name has a version that this page
/// cannot read and that the page starts empty.
void ReportUnreadableState(const String &Name);

/// The entries of \p T in ascending key order (String::Compare: bytes as unsigned chars, a prefix
/// before the longer text), the order in which the pages save their entries and the detailed
/// report lists its keys. Keys are unique, so the order depends on the keys alone, never on how
/// the table grew or in which order keys arrived: a page's saved bytes are a function of its
/// records. One pointer per entry and a sort; valid until the table changes.
template <class V>
std::vector<const DataPair<String, V> *> EntriesByKey(const Table<String, V> &T) {
  std::vector<const DataPair<String, V> *> Entries;
  Entries.reserve(static_cast<size_t>(T.GetNumElements()));
  for (ChainedHashTableIterator<String, V> I = T.GetStart(); I; I++)
    Entries.push_back(&*I);
  std::sort(Entries.begin(), Entries.end(),
            [](const DataPair<String, V> *A, const DataPair<String, V> *B) {
              return A->P.Compare(B->P) < 0;
            });
  return Entries;
}

#endif
