// PeriodIndex: the record of a state's periods, and the names of their files.
#include "state/PeriodIndex.h"

#include "pages/HostFigures.h"
#include "state/StateFile.h"

#include <algorithm>
#include <cstring>

namespace breakout {

namespace {

// Written byte by byte, lowest first, so the blob is the same whatever the machine's byte order:
// 0x0102 becomes 02 01 and then six zero bytes.
void PutU64(std::string &Out, uint64_t V) {
  for (int I = 0; I < 8; ++I)
    Out.push_back(char((V >> (8 * I)) & 0xff));
}
void PutU32(std::string &Out, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    Out.push_back(char((V >> (8 * I)) & 0xff));
}
// The length goes first as four bytes, which is how Cursor::Text knows where the text ends; no
// terminator is written.
void PutText(std::string &Out, const std::string &T) {
  PutU32(Out, uint32_t(T.size()));
  Out += T;
}

/// Reads little-endian numbers and texts off a blob, every length checked first.
struct Cursor {
  std::string_view Rest;
  // Once false it stays false and each later read yields zero or an empty text, so a caller may
  // read several fields and check once.
  bool Ok = true;
  uint64_t Take(int Bytes) {
    if (!Ok || Rest.size() < size_t(Bytes))
      return Ok = false, 0;
    uint64_t V = 0;
    // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
    // bits of V.
    for (int I = 0; I < Bytes; ++I)
      V |= uint64_t(uint8_t(Rest[size_t(I)])) << (8 * I);
    Rest.remove_prefix(size_t(Bytes));
    return V;
  }
  std::string Text() {
    const uint64_t N = Take(4);
    if (!Ok || Rest.size() < N)
      return Ok = false, std::string();
    std::string T(Rest.substr(0, size_t(N)));
    Rest.remove_prefix(size_t(N));
    return T;
  }
};

} // namespace

// The values are matched by position, so their order here must follow the fields of PeriodTotals.
PeriodTotals TotalsOf(const FigureTotals &A) {
  return {A.Lines,     A.LineBytes,   A.Accesses,     A.Clients,     A.Bytes,
          A.HaveDates, A.FirstSeconds, A.LastSeconds, A.FirstOffset, A.LastOffset};
}

// The result points into Periods, so it must not be kept across a Load, which discards the
// entries.
const PeriodEntry *PeriodIndex::Find(std::string_view Key) const {
  for (const PeriodEntry &E : Periods)
    if (E.Key == Key)
      return &E;
  return nullptr;
}

// Keeps Periods sorted by key with no key twice, which Load insists on: an entry with a known key
// replaces the old one, another goes in before the first greater key.
void PeriodIndex::Set(PeriodEntry E) {
  auto At = std::lower_bound(Periods.begin(), Periods.end(), E.Key,
                             [](const PeriodEntry &P, const std::string &K) { return P.Key < K; });
  if (At != Periods.end() && At->Key == E.Key)
    *At = std::move(E);
  else
    Periods.insert(At, std::move(E));
}

// Load reads these fields back in the same order and widths, so a change here needs the same
// change there.
std::string PeriodIndex::Save() const {
  std::string Out;
  PutU32(Out, Version);
  Out.push_back(char(Kind));
  PutU64(Out, Generation);
  PutU32(Out, uint32_t(Periods.size()));
  for (const PeriodEntry &E : Periods) {
    PutText(Out, E.Key);
    PutText(Out, E.File);
    const PeriodTotals &T = E.Totals;
    for (uint64_t V : {T.Lines, T.LineBytes, T.Accesses, T.Clients, T.Bytes})
      PutU64(Out, V);
    Out.push_back(char(T.HaveDates));
    PutU64(Out, uint64_t(T.FirstSeconds));
    PutU64(Out, uint64_t(T.LastSeconds));
    PutU32(Out, uint32_t(T.FirstOffset));
    PutU32(Out, uint32_t(T.LastOffset));
  }
  return Out;
}

// What the index held is dropped before anything is read, so a failed load does not bring it back.
bool PeriodIndex::Load(std::string_view Blob, std::string &Error) {
  Cursor C{Blob};
  *this = PeriodIndex();
  // A blob too short for a version is not reported here; it falls through to the damage check at
  // the end.
  const uint64_t V = C.Take(4);
  if (C.Ok && V != Version)
    return Error = "the record of the periods is of version " + std::to_string(V) +
                   ", which this program does not know",
           false;
  const uint64_t K = C.Take(1);
  Generation = C.Take(8);
  // The count is checked against the bytes left before the loop trusts it: with 150 left, 3
  // entries are refused, as 150 / 73 is 2.
  const uint64_t N = C.Take(4);
  if (C.Ok && (K < 1 || K > 4))
    return Error = "the record of the periods names no period setting", false;
  Kind = PeriodKind(K);
  // Each entry takes at least 8 + 40 + 1 + 24 bytes.
  if (C.Ok && N > C.Rest.size() / 73)
    C.Ok = false;
  for (uint64_t I = 0; C.Ok && I < N; ++I) {
    PeriodEntry E;
    E.Key = C.Text();
    E.File = C.Text();
    PeriodTotals &T = E.Totals;
    for (uint64_t *F : {&T.Lines, &T.LineBytes, &T.Accesses, &T.Clients, &T.Bytes})
      *F = C.Take(8);
    T.HaveDates = C.Take(1) != 0;
    T.FirstSeconds = (long long)C.Take(8);
    T.LastSeconds = (long long)C.Take(8);
    // Going through 32 bits restores the sign: -3600 is stored as 0xFFFFF1F0 and comes back as
    // -3600.
    T.FirstOffset = int(int32_t(uint32_t(C.Take(4))));
    T.LastOffset = int(int32_t(uint32_t(C.Take(4))));
    // Keys must strictly ascend, which rules out duplicates as well as disorder.
    if (C.Ok && (!IsPeriodKey(Kind, E.Key) || !IsPeriodFileName(Kind, E.File) ||
                 (!Periods.empty() && Periods.back().Key >= E.Key)))
      return *this = PeriodIndex(), Error = "the record of the periods is damaged", false;
    Periods.push_back(std::move(E));
  }
  // Catches a blob that ended early, whose last entry may be half read, and one with bytes left
  // over.
  if (!C.Ok || !C.Rest.empty())
    return *this = PeriodIndex(), Error = "the record of the periods is damaged", false;
  return true;
}

std::string PeriodFolder(const std::string &StatePath) { return StatePath + ".periods"; }

// The generation is part of the name, so files of one period from two generations never collide.
std::string PeriodFileName(const std::string &Key, uint64_t Generation) {
  return Key + "." + std::to_string(Generation) + ".state";
}

bool IsPeriodFileName(PeriodKind K, std::string_view Name) {
  const size_t Dot = Name.find('.');
  if (Dot == std::string_view::npos || !IsPeriodKey(K, Name.substr(0, Dot)))
    return false;
  std::string_view Rest = Name.substr(Dot + 1);
  const size_t End = Rest.find('.');
  // The remainder must be exactly ".state", so "KEY.7.state.tmp" fails; 20 digits are enough for
  // the largest 64-bit generation.
  if (End == 0 || End == std::string_view::npos || Rest.substr(End) != ".state" || End > 20)
    return false;
  for (char C : Rest.substr(0, End))
    if (C < '0' || C > '9')
      return false;
  return true;
}

// A missing record and one that does not load both give All; the reason for the failure is
// dropped.
PeriodKind PeriodOfRecords(const std::vector<StateRecord> &Records) {
  for (const StateRecord &R : Records)
    if (R.Kind == RecordHost && R.Name == PeriodIndex::RecordName()) {
      PeriodIndex I;
      std::string Ignored;
      return I.Load(R.Blob, Ignored) ? I.Kind : PeriodKind::All;
    }
  return PeriodKind::All;
}

// Zero likewise stands for no record or an unreadable one.
uint64_t IndexGeneration(const std::vector<StateRecord> &Records) {
  for (const StateRecord &R : Records)
    if (R.Kind == RecordHost && R.Name == PeriodIndex::RecordName()) {
      PeriodIndex I;
      std::string Ignored;
      return I.Load(R.Blob, Ignored) ? I.Generation : 0;
    }
  return 0;
}

std::string PeriodMismatch(const std::string &StatePath, PeriodKind Made, PeriodKind Asked) {
  return StatePath + ": the state was made with --period " + PeriodName(Made) +
         ", not --period " + PeriodName(Asked) +
         " (one period setting per state: give its own, or start another state)";
}

// Host records of other names, such as the period index, do not count as a report.
bool HoldsOneReport(const std::vector<StateRecord> &Records) {
  for (const StateRecord &R : Records)
    if (R.Kind == RecordPage || (R.Kind == RecordHost && R.Name == "HostFigures"))
      return true;
  return false;
}

} // namespace breakout
