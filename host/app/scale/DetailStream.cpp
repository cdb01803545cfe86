// DetailStream: each state's detailed record read client by client, the clients of all written
// in key order.
#include "scale/DetailStream.h"

#include "common/Signals.h"
#include "state/StateFile.h"
#include "state/StateFormat.h"

#include "BString.h"
#include "Date.h"
#include "Serialize.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

namespace breakout {

const char *const StreamedPage = "DetailedBreakout";

namespace {

/// The version of the page's record that a stream reads.
constexpr unsigned StreamedVersion = 101;
/// Blob bytes read ahead from each state.
constexpr size_t ReadAheadBytes = size_t(256) << 10;

/// One state's detailed record, read front to back: the head, then one client at a time (its
/// key and record count), then its records, copied out as they come. Keeps every different
/// text read, to resolve the back-references that follow (as the state stream does). Any
/// failure sticks: Error says it.
class StateClients {
public:
  explicit StateClients(std::string Path) : File(std::move(Path)) {}

  /// Opens the state and reads the head of its record; \p Found false when it holds none.
  DetailStreamEnd Open(bool &Found);
  /// Reads the next client's key and record count; false when every client was read (Done)
  /// or on a failure.
  bool NextClient();
  /// Copies the current client's records into \p Out.
  bool CopyRecords(Serialize &Out);
  /// After the last client: the blob must end there (and the file's checks pass).
  bool End();

  const std::string &Path() const { return File; }
  std::string_view Key() const {
    const String &K = At(KeyText);
    return std::string_view(K, size_t(K.Length()));
  }
  const String &KeyString() const { return At(KeyText); }
  int Count() const { return Records; }
  int Clients() const { return Total; }
  bool Broken() const { return Bad; }
  const std::string &Error() const { return Err; }

private:
  bool Fill(size_t Want);
  bool Bytes(void *Dst, size_t N);
  bool Int(int &V);
  /// Reads a text: \p I is where it is kept (At), never copied.
  bool Text(size_t &I);
  const String &At(size_t I) const { return I < Texts.size() ? Texts[I] : I == NoText ? Empty : Past; }
  static constexpr size_t NoText = ~size_t(0), PastTexts = NoText - 1;
  bool Damaged() {
    if (!Bad)
      Err = File + ": the saved state of page " + StreamedPage +
            " is damaged, and cannot be merged";
    Bad = true;
    return false;
  }

  std::string File;
  StateRecordStream In;
  std::unique_ptr<char[]> Buf{new char[ReadAheadBytes]};
  size_t Pos = 0, End_ = 0;
  uint64_t Unread = 0; ///< Blob bytes not yet consumed (buffered ones included).
  std::vector<String> Texts;
  String Empty, Past; ///< The empty text; a text past the numbers a stream gives.
  size_t KeyText = NoText;
  int Records = 0, Total = 0, Left = 0;
  bool Bad = false;
  std::string Err;
};

DetailStreamEnd StateClients::Open(bool &Found) {
  const StateLoad L = In.Open(File, RecordPage, StreamedPage, Found, Err);
  if (L == StateLoad::Missing)
    return Err = File + ": cannot open: " + std::strerror(ENOENT), Bad = true,
           DetailStreamEnd::Failed;
  if (L == StateLoad::Damaged)
    return Bad = true, DetailStreamEnd::Failed;
  if (!Found)
    return DetailStreamEnd::Written;
  Unread = In.Length();
  unsigned Version = 0;
  if (!Bytes(&Version, 4))
    return DetailStreamEnd::Failed;
  if (Version == 100) {
    Err = File + ": the saved state of page " + StreamedPage +
          " is of version 100, written before the referrer column: only a merge that loads "
          "the records converts it";
    return DetailStreamEnd::NotStreamed;
  }
  if (Version != StreamedVersion) {
    Err = File + ": the saved state of page " + StreamedPage +
          " is of a version that the page does not read, and cannot be merged";
    return Bad = true, DetailStreamEnd::Failed;
  }
  // The default list: read for its texts, which the numbering counts; a merge's own default is
  // the page's empty one, whatever the states held.
  int DefaultSet = 0;
  if (!Int(DefaultSet))
    return DetailStreamEnd::Failed;
  if (DefaultSet) {
    int N = 0;
    if (!Int(N))
      return DetailStreamEnd::Failed;
    Records = N;
    Serialize Nowhere;
    if (!CopyRecords(Nowhere))
      return DetailStreamEnd::Failed;
  }
  if (!Int(Total))
    return DetailStreamEnd::Failed;
  Left = Total > 0 ? Total : 0;
  return DetailStreamEnd::Written;
}

bool StateClients::Fill(size_t Want) {
  // Moves what is left to the front and reads on until \p Want bytes are buffered.
  if (Pos > 0) {
    std::memmove(Buf.get(), Buf.get() + Pos, End_ - Pos);
    End_ -= Pos;
    Pos = 0;
  }
  while (End_ < Want) {
    size_t Got = 0;
    if (!In.Read(Buf.get() + End_, ReadAheadBytes - End_, Got, Err))
      return Bad = true, false;
    if (Got == 0)
      return Damaged();
    End_ += Got;
  }
  return true;
}

bool StateClients::Bytes(void *Dst, size_t N) {
  if (Bad)
    return false;
  if (N > Unread)
    return Damaged();
  if (End_ - Pos < N && !Fill(N))
    return false;
  std::memcpy(Dst, Buf.get() + Pos, N);
  Pos += N;
  Unread -= N;
  return true;
}

bool StateClients::Int(int &V) {
  unsigned char B[4] = {};
  if (!Bytes(B, 4))
    return false;
  V = int(uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24);
  return true;
}

bool StateClients::Text(size_t &I) {
  int Tag = 0;
  if (!Int(Tag))
    return false;
  if (Tag < 0) {
    const long long Ref = -static_cast<long long>(Tag) - 1;
    if (Ref >= static_cast<long long>(Texts.size()))
      return Damaged();
    I = size_t(Ref);
    return true;
  }
  if (Tag == 0) {
    I = NoText;
    return true;
  }
  String S;
  const size_t N = size_t(Tag);
  if (N > Unread)
    return Damaged();
  if (N <= ReadAheadBytes) {
    if (End_ - Pos < N && !Fill(N))
      return false;
    S = String(Buf.get() + Pos, Tag);
    Pos += N;
    Unread -= N;
  } else {
    std::string Long(N, '\0');
    if (!Bytes(&Long[0], N))
      return false;
    S = String(Long.data(), Tag);
  }
  if (Texts.size() < size_t(INT_MAX)) {
    I = Texts.size();
    Texts.push_back(S);
  } else {
    I = PastTexts;
    Past = S;
  }
  return true;
}

bool StateClients::NextClient() {
  if (Bad || Left == 0)
    return false;
  --Left;
  return Text(KeyText) && Int(Records);
}

bool StateClients::CopyRecords(Serialize &Out) {
  size_t Url, Referrer;
  for (int I = 0; I < Records; ++I) {
    char Stamp[8];
    if (!Bytes(Stamp, 8) || !Text(Url))
      return false;
    // The URL first: the referrer's text may be one past the numbers a stream gives too.
    const String Kept = Url == PastTexts ? At(Url) : String();
    if (!Text(Referrer))
      return false;
    // A date is written as the page would write it once read (Date::Restore normalises it).
    Serialize One(std::string(Stamp, 8));
    Date D;
    D.Restore(One);
    Out << D << (Url == PastTexts ? Kept : At(Url)) << At(Referrer);
  }
  return true;
}

bool StateClients::End() {
  if (Bad)
    return false;
  if (Unread != 0)
    return Damaged(); // bytes after the last client: the page would not take the record in
  // The blob has all been consumed; one more read checks its checksum and the rest of the file.
  size_t Got = 0;
  char Spare;
  if (!In.Read(&Spare, 1, Got, Err))
    return Bad = true, false;
  return Got == 0 || Damaged();
}

/// Orders keys as the page saves them: bytes as unsigned, a prefix first.
int CompareKeys(std::string_view A, std::string_view B) { return A.compare(B); }

} // namespace

DetailStreamEnd StreamDetailedRecords(const std::vector<std::string> &Inputs, Serialize &Out,
                                      std::string &Error) {
  std::vector<std::unique_ptr<StateClients>> States;
  long long Total = 0;
  for (const std::string &Path : Inputs) {
    std::unique_ptr<StateClients> S(new StateClients(Path));
    bool Found = false;
    const DetailStreamEnd E = S->Open(Found);
    if (E != DetailStreamEnd::Written)
      return Error = S->Error(), E;
    if (!Found)
      continue;
    Total += S->Clients() > 0 ? S->Clients() : 0;
    States.push_back(std::move(S));
  }
  if (Total > INT_MAX)
    return Error = "the states hold " + std::to_string(Total) +
                   " clients, more than one record counts",
           DetailStreamEnd::NotStreamed;
  // What the page saves once it has loaded the first record: its own empty default.
  Out << StreamedVersion << 1 << 0 << int(Total);

  // Every state's first client; then, repeatedly, the least key goes out with its records and
  // its state's next client comes in. A handful of states: a scan beats a heap.
  auto Fail = [&](const StateClients &S) {
    Error = S.Error();
    return DetailStreamEnd::Failed;
  };
  std::vector<StateClients *> Live;
  for (auto &S : States) {
    if (S->NextClient())
      Live.push_back(S.get());
    else if (S->Broken())
      return Fail(*S);
  }
  std::string Last; // the key written last, to see a state's keys out of order
  bool Any = false;
  while (!Live.empty()) {
    if (StopRequested())
      return Error = "stopped by " + SignalName(StopSignal()), DetailStreamEnd::Failed;
    size_t Least = 0;
    for (size_t I = 1; I < Live.size(); ++I) {
      const int C = CompareKeys(Live[I]->Key(), Live[Least]->Key());
      if (C == 0)
        return Error = Live[I]->Path() + ": client " + stateformat::printable(Live[I]->Key()) +
                       " is in " + Live[Least]->Path() + " too (the states were not cut by "
                       "client)",
               DetailStreamEnd::NotStreamed;
      if (C < 0)
        Least = I;
    }
    StateClients &S = *Live[Least];
    if (Any && CompareKeys(S.Key(), Last) <= 0)
      return Error = S.Path() + ": the clients of the saved state of page " + StreamedPage +
                     " are not in key order",
             DetailStreamEnd::NotStreamed;
    Last.assign(S.Key());
    Any = true;
    Out << S.KeyString() << (S.Count() > 0 ? S.Count() : 0);
    if (!S.CopyRecords(Out))
      return Fail(S);
    if (S.NextClient())
      continue;
    if (S.Broken())
      return Fail(S);
    Live.erase(Live.begin() + long(Least));
  }
  for (auto &S : States)
    if (!S->End())
      return Fail(*S);
  return DetailStreamEnd::Written;
}

} // namespace breakout
