// DetailPartWriter: finds the places in the detailed page's HTML where a part may end, and writes
// the parts.
#include "report/DetailPartWriter.h"
#include "report/PartRows.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace breakout {

namespace {

const char NameOpen[] = "<a name='";
const char TableClose[] = "</table>\n";
const char FlatTable[] = "<table border=0>";

template <size_t N> constexpr size_t Len(const char (&)[N]) { return N - 1; }

/// Bytes after a "<" that must be in the buffer before it is told what place it is: the longest
/// pattern, and a row end with the "</table>" that may follow it.
constexpr size_t Look = 64;

/// What a part's document holds around the page's bytes beyond the heading's share.
constexpr size_t CloseRoom = sizeof TableClose;

/// The longest name a part can get: for the frame's share of a part's size.
const std::string LongestName = "part-" + std::string(16, 'f') + "-x" + std::string(20, '9') + "-" +
                                std::string(20, '9') + ".html";

std::string Hex16(uint64_t V) {
  static const char Digits[] = "0123456789abcdef";
  std::string S(16, '0');
  for (int I = 15; I >= 0; --I, V >>= 4)
    S[size_t(I)] = Digits[V & 15];
  return S;
}

} // namespace

DetailPartWriter::DetailPartWriter(DetailPartOptions O, ReportFileSink S)
    : Opt(std::move(O)), Sink(std::move(S)), Out(this) {
  // The frame of a part with the longest names, with both links.
  Frame = Head(&LongestName, &LongestName).size() + Nav(&LongestName, &LongestName).size() +
          std::strlen("<div class=\"listing\">\n</div>\n") + std::strlen(PageBegin) +
          std::strlen(PageEnd) + std::strlen(HostDocumentTail()) + CloseRoom;
  Names.push_back(FirstPartName());
  Taken.insert(Names.back());
  if (Opt.HandBytes)
    StartPipe();
}

std::string DetailPartWriter::FirstPartName() { return "part-0001.html"; }

bool DetailPartWriter::IsPartName(const std::string &Name) {
  if (Name.size() <= 10 || Name.compare(0, 5, "part-") != 0 ||
      Name.compare(Name.size() - 5, 5, ".html") != 0)
    return false;
  const std::string_view S(Name.data() + 5, Name.size() - 10);
  const auto Digits = [](std::string_view D) {
    return !D.empty() && D.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // "part-" and digits (the first part, and the numbered parts of earlier versions) ...
  if (Digits(S))
    return true;
  // ... or 16 hex digits, then maybe "-N", then maybe "-xN".
  if (S.size() < 16 || S.substr(0, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  std::string_view Rest = S.substr(16);
  if (Rest.size() > 1 && Rest[0] == '-' && Rest[1] != 'x') {
    const size_t End = std::min(Rest.find('-', 1), Rest.size());
    if (!Digits(Rest.substr(1, End - 1)))
      return false;
    Rest = Rest.substr(End);
  }
  return Rest.empty() || (Rest.size() > 2 && Rest.compare(0, 2, "-x") == 0 && Digits(Rest.substr(2)));
}

std::string DetailPartWriter::NameFor(const std::string &Key, size_t Continued) {
  std::string Stem = "part-" + Hex16(PartHash(Key.data(), Key.size()));
  if (Continued > 1)
    Stem += "-" + std::to_string(Continued);
  std::string Name = Stem + ".html";
  for (size_t N = 2; !Taken.insert(Name).second; ++N)
    Name = Stem + "-x" + std::to_string(N) + ".html";
  return Name;
}

bool DetailPartWriter::ChosenCut(uint64_t Hash, size_t Bytes, size_t C) const {
  // Not where the cap leaves no room for the frame of one more part.
  if (Opt.CapBytes && Total + 2 * Frame + Open.size() + C > Opt.CapBytes)
    return false;
  if (Bytes >= Opt.SpreadBytes)
    return true;
  // Hash / 2^32 < Bytes / SpreadBytes, in integers.
  return (Hash >> 32) * uint64_t(Opt.SpreadBytes) < uint64_t(Bytes) << 32;
}

std::string DetailPartWriter::LinkTo(const ClientPlacement &P, std::string_view RawKey) const {
  if (P.Part == 0)
    return std::string();
  return Opt.Folder + "/" + PartName(P.Part) + "#" + LinkFragment(RawKey);
}

const ClientPlacement *DetailPartWriter::Find(std::string_view EscapedKey) const {
  auto I = ByKey.find(std::string(EscapedKey));
  return I == ByKey.end() ? nullptr : &Placements[I->second];
}

size_t DetailPartWriter::FindStart(size_t From) const {
  size_t Best = std::string::npos;
  auto Search = [&](const char *Pat, size_t Len) {
    if (From >= Cur.size())
      return;
    const void *F = ::memmem(Cur.data() + From, Cur.size() - From, Pat, Len);
    if (F)
      Best = std::min(Best, size_t(static_cast<const char *>(F) - Cur.data()));
  };
  if (Mode != Listing::Outline)
    Search(FlatStart, Len(FlatStart));
  if (Mode != Listing::Flat)
    Search(OutlineStart, Len(OutlineStart));
  return Best;
}

void DetailPartWriter::Process(bool Final) {
  for (;;) {
    if (Failed) {
      Cur.clear();
      Pos = 0;
      return;
    }
    size_t S = FindStart(Pos);
    if (S == std::string::npos) {
      // A pattern may begin in the last bytes and end in the next write.
      if (Cur.size() > Look && Cur.size() - Look > Pos)
        Pos = Cur.size() - Look;
      ScanRows(Cur.size(), Final);
      if (!Capped && Keep)
        Fit(Cur.size(), false, Final);
      break;
    }
    // The rows of the client before it may end a part first.
    S -= ScanRows(S, Final);
    const bool Flat = Cur.compare(S, Len(FlatStart), FlatStart) == 0;
    // The key, up to the "'" that ends the anchor's name, and the end of the heading.
    size_t KS = Flat ? S + Len(FlatStart) : Cur.find(NameOpen, S + Len(OutlineStart));
    if (!Flat && KS != std::string::npos)
      KS += Len(NameOpen);
    size_t KE = KS == std::string::npos ? KS : Cur.find('\'', KS);
    size_t HE = std::string::npos;
    if (KE != std::string::npos) {
      HE = Cur.find(Flat ? "</tr>" : "</tr>\n", KE);
      if (HE != std::string::npos)
        HE += Flat ? 5 : 6;
      if (!Flat && HE != std::string::npos) {
        HE = Cur.find("</tr>\n", HE);
        if (HE != std::string::npos)
          HE += 6;
      }
    }
    if (HE == std::string::npos) {
      if (!Final) {
        Pos = S;
        if (!Capped && Keep)
          Fit(S, false, Final);
        break;
      }
      // The stream ended inside a heading: whatever is there.
      KS = std::min(KS, Cur.size());
      KE = std::min(KE, Cur.size());
      HE = Cur.size();
    }
    Mode = Flat ? Listing::Flat : Listing::Outline;
    S = ClientBegins(S, KS, KE, HE);
    Pos = S + (Flat ? Len(FlatStart) : Len(OutlineStart));
  }
  // The bytes of a client left out, and all bytes after a stop at the cap, go as soon as they
  // have been searched (the last few stay: they may hold the flat listing's closing tag).
  if (DropFrom != std::string::npos && Pos > DropFrom) {
    Cur.erase(DropFrom, Pos - DropFrom);
    Erased += Pos - DropFrom;
    Pos = DropFrom;
  }
}

size_t DetailPartWriter::EndDrop(size_t P) {
  const size_t N = P - DropFrom;
  Cur.erase(DropFrom, N);
  Erased += N;
  DropFrom = std::string::npos;
  return N;
}

size_t DetailPartWriter::ClientBegins(size_t S, size_t KeyStart, size_t KeyEnd, size_t HeadEnd) {
  std::string Key = Cur.substr(KeyStart, KeyEnd - KeyStart);
  NextKey = Key;
  // The client before ends here: a client left out goes, one drawn is kept within the part.
  if (Active && !Keep && !Capped) {
    const size_t N = EndDrop(S);
    S -= N;
    HeadEnd -= N;
  }
  if (!Capped) {
    const size_t N = Fit(S, true, false);
    S -= N;
    HeadEnd -= N;
  }
  // A drawn client that ends here may end the part, as its key and its size say.
  if (!Capped && !Failed && Active && Keep && S > 0 && Open.size() + S >= Opt.MinPartBytes) {
    const std::string &Ended = Placements[Current].Key;
    if (ChosenCut(PartHash(Ended.data(), Ended.size()), size_t(Front + S - ClientAt), S)) {
      Cut(S, CutKind::AtClient);
      HeadEnd -= S;
      S = 0;
    }
  }
  Active = true;
  ClientAt = Front + S;
  Continued = 1;
  RowScan = RowFrom = HeadEnd;
  Keep = !Capped && (!Opt.Draw || Opt.Draw(Key));
  StartPos = S;
  HeadingEnd = HeadEnd;
  if (Keep)
    Heading.assign(Cur, S, HeadEnd - S);
  else
    Heading.clear();

  ClientPlacement Place;
  Place.Key = std::move(Key);
  if (Capped)
    Place.State = ClientState::OverCap;
  else if (!Keep)
    Place.State = ClientState::NotChosen;
  else
    Place.Part = Parts + 1;
  Current = Placements.size();
  ByKey.emplace(Place.Key, Current);
  Placements.push_back(std::move(Place));

  if (Keep) {
    LastClient = S;
    LastClientAt = Current;
  } else if (!Capped) {
    DropFrom = S;
  }
  return S;
}

size_t DetailPartWriter::ScanRows(size_t Upto, bool Final) {
  if (!Active || !Keep || Capped || Failed)
    return 0;
  size_t Shift = 0;
  RowFrom = std::max(RowFrom, HeadingEnd);
  RowScan = std::max(RowScan, RowFrom);
  // The row ends before Upto, found in one pass, each as its place in the page's bytes kept
  // (Front and its place in Cur), which a cut leaves as it is.
  RowEnds.clear();
  if (Upto > RowScan && Pipe)
    IndexedRowEnds(RowScan, Upto);
  else if (Upto > RowScan)
    FindRowEnds(Cur.data(), RowScan, Upto, Front, RowEnds);
  HashedFrom = HashedTo = 0;
  for (size_t K = 0; K < RowEnds.size() && !Failed && !Capped; ++K) {
    size_t E = size_t(RowEnds[K] - Front);
    // What follows the row tells whether more of the client's rows come.
    if (!Final && Cur.size() - E < Len(FlatStart))
      break;
    if (Frame + Open.size() + E > Opt.PartBytes ||
        (Opt.CapBytes && Total + Frame + Open.size() + E > Opt.CapBytes)) {
      // The part cannot reach this row's end: it ends before, where its size or the cap says (so
      // the places never depend on how the page's bytes came in).
      const size_t N = Fit(E, false, Final);
      Shift += N;
      E -= N;
      if (Capped || Failed)
        break;
    }
    const size_t RowStart = std::min(RowFrom, E);
    RowScan = RowFrom = E;
    if (!MoreRowsAfter(E, Final) || Front + E - ClientAt < Opt.SpreadBytes ||
        Open.size() + E < Opt.MinPartBytes || !ChosenCut(RowHash(K, RowStart, E), E - RowStart, E))
      continue;
    Cut(E, CutKind::AtRow);
    Shift += E;
  }
  return Shift;
}

void DetailPartWriter::IndexedRowEnds(size_t From, size_t Upto) {
  // Rows that end before Cur can be looked for no more.
  const uint64_t Base = Front + Erased;
  while (IdxHead < Idx.size() && Idx[IdxHead].End < Base + 6)
    ++IdxHead;
  auto I = std::lower_bound(Idx.begin() + std::ptrdiff_t(IdxHead), Idx.end(), Base + From + 6,
                            [](const IndexedRow &R, uint64_t V) { return R.End < V; });
  RowAt.clear();
  for (; I != Idx.end() && I->End <= Base + Upto; ++I) {
    RowEnds.push_back(I->End - Erased);
    RowAt.push_back(size_t(I - Idx.begin()));
  }
}

uint64_t DetailPartWriter::RowHash(size_t K, size_t RowStart, size_t E) {
  if (Pipe) {
    // Hashed ahead, when the row is the one that was hashed: from the row end before it.
    const IndexedRow &R = Idx[RowAt[K]];
    if (R.From != NoRow && R.From == Front + Erased + RowStart)
      return R.Hash;
    return PartHash(Cur.data() + RowStart, E - RowStart);
  }
  // The hashes of the next rows are made with this one's, a few rows at once (PartHashes); a
  // row whose bytes are not those of the rows found is hashed alone.
  if (K < HashedFrom || K >= HashedTo) {
    constexpr size_t Group = 64;
    HashedFrom = K;
    HashedTo = std::min(RowEnds.size(), K + Group);
    size_t At[Group + 1];
    At[0] = RowStart;
    for (size_t J = K; J < HashedTo; ++J)
      At[J - K + 1] = size_t(RowEnds[J] - Front);
    PartHashes(Cur.data(), At, HashedTo - K, RowHashes);
    RowHashStart = Front + RowStart;
  }
  const uint64_t Start = K == HashedFrom ? RowHashStart : RowEnds[K - 1];
  if (Start != Front + RowStart || RowEnds[K] != Front + E)
    return PartHash(Cur.data() + RowStart, E - RowStart);
  return RowHashes[K - HashedFrom];
}

bool DetailPartWriter::MoreRowsAfter(size_t E, bool Final) const {
  // After the client's last row comes the end of its table, or (flat) the next client.
  // Too few bytes after it to tell: not yet a place (and at the end of the stream, none).
  (void)Final;
  if (Cur.size() - E < Len(FlatStart))
    return false;
  return Cur.compare(E, 8, "</table>") != 0 && Cur.compare(E, Len(FlatStart), FlatStart) != 0;
}

size_t DetailPartWriter::RowEnd(size_t Limit, size_t Upto, bool Forward, bool Final) const {
  const size_t After = HeadingEnd; // a row end must lie beyond the heading
  if (!Forward) {
    size_t From = std::min(Limit, Upto);
    while (From >= 6 && From > After) {
      const size_t P = Cur.rfind("</tr>\n", From - 6);
      if (P == std::string::npos || P + 6 <= After)
        return std::string::npos;
      if (MoreRowsAfter(P + 6, Final))
        return P + 6;
      From = P + 5;
    }
    return std::string::npos;
  }
  for (size_t From = std::max(Limit >= 5 ? Limit - 5 : 0, After);;) {
    const size_t P = Cur.find("</tr>\n", From);
    if (P == std::string::npos || P + 6 > Upto)
      return std::string::npos;
    if (P + 6 > After && MoreRowsAfter(P + 6, Final))
      return P + 6;
    From = P + 1;
  }
}

size_t DetailPartWriter::Fit(size_t Upto, bool AtStart, bool Final) {
  if (Failed)
    return 0;
  if (Opt.CapBytes && Total + Frame + Open.size() + Upto > Opt.CapBytes) {
    StopAtCap(Upto, Final);
    return 0;
  }
  size_t Shift = 0;
  while (Upto > 0 && Frame + Open.size() + Upto > Opt.PartBytes && !Failed) {
    const size_t Room =
        Opt.PartBytes > Frame + Open.size() ? Opt.PartBytes - Frame - Open.size() : 0;
    size_t C = 0;
    CutKind K = CutKind::AtClient;
    if (LastClient > 0) {
      C = LastClient;
    } else if (Active && Keep) {
      // The client alone is larger than a part: a cut between its rows, the last that fits or,
      // when its first row alone does not fit, the first.
      C = RowEnd(Room, Upto, false, Final);
      if (C == std::string::npos)
        C = RowEnd(Room, Upto, true, Final);
      if (C == std::string::npos)
        C = 0;
      K = CutKind::AtRow;
    }
    if (C == 0 && AtStart) {
      C = Upto;
      K = CutKind::AtClient;
    }
    if (C == 0 || C > Upto)
      break;
    Cut(C, K);
    Upto -= C;
    Shift += C;
  }
  return Shift;
}

void DetailPartWriter::StopAtCap(size_t Upto, bool Final) {
  const bool Flat = Mode == Listing::Flat;
  const size_t Room = Opt.CapBytes > Total + Frame + Open.size()
                          ? size_t(Opt.CapBytes - Total - Frame - Open.size())
                          : 0;
  size_t C;
  if (Active && Keep && StartPos != std::string::npos) {
    // The client began in this part: the listing stops where it begins.
    C = StartPos;
    Placements[Current].State = ClientState::OverCap;
    Placements[Current].Part = 0;
    CapClose = Flat ? TableClose : "";
  } else if (Active && Keep) {
    // It began in a part already written: it stops after its last row that fits in this one.
    C = RowEnd(Room, Upto, false, Final);
    if (C == std::string::npos)
      C = 0;
    Placements[Current].State = ClientState::Cut;
    CapClose = TableClose;
  } else {
    C = Upto <= Room ? Upto : 0;
    CapClose = Flat ? TableClose : "";
  }
  Capped = true;
  Keep = false;
  DropFrom = C;
}

void DetailPartWriter::Cut(size_t C, CutKind Kind) {
  const bool Flat = Mode == Listing::Flat;
  std::string Close, NewOpen;
  if (Kind == CutKind::AtClient) {
    if (Flat) {
      Close = TableClose;
      NewOpen = FlatTable;
    }
    // The next part begins with the client that begins at C: the last one placed, or the one
    // about to be.
    const bool Placed = C == LastClient && LastClientAt < Placements.size();
    if (Placed)
      Placements[LastClientAt].Part = Parts + 2;
    Names.push_back(NameFor(Placed ? Placements[LastClientAt].Key : NextKey, 1));
  } else {
    Close = TableClose;
    if (Flat)
      NewOpen = FlatTable;
    NewOpen += Heading;
    Names.push_back(NameFor(Placements[Current].Key, ++Continued));
  }
  Emit(C, Close, false);
  Front += C;
  Pos = Pos > C ? Pos - C : 0;
  RowScan = RowScan > C ? RowScan - C : 0;
  RowFrom = RowFrom > C ? RowFrom - C : 0;
  Open = std::move(NewOpen);
  if (StartPos != std::string::npos)
    StartPos = StartPos >= C ? StartPos - C : std::string::npos;
  HeadingEnd = HeadingEnd > C ? HeadingEnd - C : 0;
  LastClient = LastClient > C ? LastClient - C : 0;
}

std::string DetailPartWriter::PartHref(const std::string &Name) const {
  return Escaped(Opt.BaseHref.empty() ? Name : Opt.Folder + "/" + Name);
}

std::string DetailPartWriter::Head(const std::string *Prev, const std::string *Next) const {
  // Beside the heading: the page's own name. No part number: a part that stays keeps its bytes
  // when parts come or go before it.
  const std::string Title = Opt.Name.empty() ? Opt.Title : Opt.Title + " (" + Opt.Name + ")";
  return (Opt.BaseHref.empty()
              ? HostDocumentHead(Title)
              : HostDocumentHead(Title, "<base href=\"" + Escaped(Opt.BaseHref) + "\">\n")) +
         HostPageHeader(Opt.Title, Opt.Name, Nav(Prev, Next));
}

std::string DetailPartWriter::Nav(const std::string *Prev, const std::string *Next) const {
  std::string N = "<nav aria-label=\"Parts\">";
  if (Prev)
    N += "<a href=\"" + PartHref(*Prev) + "\" rel=\"prev\">Previous part</a>";
  if (Next)
    N += "<a href=\"" + PartHref(*Next) + "\" rel=\"next\">Next part</a>";
  N += "<a href=\"" + Escaped(Opt.IndexHref) + "\">Index of the reports</a>";
  if (!Opt.ClientIndexHref.empty())
    N += "<a href=\"" + Escaped(Opt.ClientIndexHref) + "\">Client index</a>";
  N += "</nav>\n";
  return N;
}

void DetailPartWriter::Emit(size_t Length, const std::string &Close, bool Last) {
  if (Failed) {
    Cur.erase(0, Length);
    return;
  }
  const size_t N = ++Parts;
  const std::string *Prev = N > 1 ? &Names[N - 2] : nullptr;
  const std::string *Next = Last ? nullptr : &Names[N];
  const std::string Head = this->Head(Prev, Next);
  const std::string Links = Nav(Prev, Next);
  static const char DivOpen[] = "<div class=\"listing\">\n", DivClose[] = "</div>\n";
  const uint64_t Size = Head.size() + Links.size() + Len(DivOpen) + Open.size() +
                        std::strlen(PageBegin) + Length + std::strlen(PageEnd) + Close.size() +
                        Len(DivClose) + std::strlen(HostDocumentTail());
  Total += Size;
  Largest = std::max(Largest, Size);
  const std::string Name = Opt.Folder + "/" + Names[N - 1];
  if (Opt.PieceSink) {
    // The part's bytes leave in Cur's own memory. What follows them is copied once, into the
    // memory that the sink gave back for an earlier part, and goes on there.
    Spare.assign(Cur, Length, std::string::npos);
    Cur.resize(Length);
    if (!Opt.PieceSink(Name, Head + DivOpen + Open + PageBegin, Cur,
                       PageEnd + Close + DivClose + Links + HostDocumentTail(), Err))
      Failed = true;
    Cur.swap(Spare);
    Spare.clear();
    return;
  }
  auto Write = [&](std::ostream &O) {
    O << Head << DivOpen << Open << PageBegin;
    O.write(Cur.data(), std::streamsize(Length));
    O << PageEnd << Close << DivClose << Links << HostDocumentTail();
  };
  if (!Sink(Name, Write, Err))
    Failed = true;
  Cur.erase(0, Length);
}

bool DetailPartWriter::Finish(std::string &Error) {
  StopPipe(false);
  if (!Failed) {
    Process(true);
    if (DropFrom != std::string::npos && DropFrom < Cur.size()) {
      // A flat listing's closing tag stays after a client left out at its end.
      const size_t Tail = !Capped && Mode == Listing::Flat && Cur.size() - DropFrom >= 9 &&
                                  Cur.compare(Cur.size() - 9, 9, TableClose) == 0
                              ? 9
                              : 0;
      Cur.erase(DropFrom, Cur.size() - Tail - DropFrom);
    }
    Emit(Cur.size(), Capped ? CapClose : std::string(), true);
    Cur.clear();
  }
  if (Failed) {
    Error = Err;
    return false;
  }
  return true;
}

} // namespace breakout
