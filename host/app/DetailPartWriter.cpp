// DetailPartWriter: finds the places in the detailed page's HTML where a part may end, and writes
// the parts.
#include "DetailPartWriter.h"

#include <algorithm>
#include <cstring>

namespace breakout {

namespace {

const char FlatStart[] = "<TR><TD colspan=3><br><a name='";
const char OutlineStart[] = "<table cellspacing=0 cellpadding=0 border=0>\n";
const char NameOpen[] = "<a name='";
const char RowClose[] = "</tr>";
const char TableClose[] = "</table>\n";
const char Para[] = "<p>\n";
const char FlatTable[] = "<table border=0>";

template <size_t N> constexpr size_t Len(const char (&)[N]) { return N - 1; }

/// Bytes after a "<" that must be in the buffer before it is told what place it is: the longest
/// pattern, and a row end with the "</table>" that may follow it.
constexpr size_t Look = 64;

template <size_t N> inline bool At(const std::string &S, size_t P, const char (&Lit)[N]) {
  return S.size() - P >= N - 1 && std::memcmp(S.data() + P, Lit, N - 1) == 0;
}

/// What a part's document holds around the page's bytes beyond the heading's share.
constexpr size_t CloseRoom = sizeof TableClose;

} // namespace

DetailPartWriter::DetailPartWriter(DetailPartOptions O, ReportFileSink S)
    : Opt(std::move(O)), Sink(std::move(S)), Out(this) {
  // The frame of the largest part number that can come, with both links.
  Frame = HostDocumentHead(Opt.Title + " (part 9999999)").size() + 2 * Nav(9999999, false).size() +
          std::strlen("<div class=\"listing\">\n</div>\n") + std::strlen(PageBegin) +
          std::strlen(PageEnd) + std::strlen(HostDocumentTail()) + CloseRoom;
}

DetailPartWriter::~DetailPartWriter() = default;

std::string DetailPartWriter::PartFileName(size_t N) {
  std::string D = std::to_string(N);
  if (D.size() < 4)
    D.insert(0, 4 - D.size(), '0');
  return "part-" + D + ".html";
}

std::string DetailPartWriter::LinkTo(const ClientPlacement &P, std::string_view RawKey) const {
  if (P.Part == 0)
    return std::string();
  return Opt.Folder + "/" + PartFileName(P.Part) + "#" + LinkFragment(RawKey);
}

const ClientPlacement *DetailPartWriter::Find(std::string_view EscapedKey) const {
  auto I = ByKey.find(std::string(EscapedKey));
  return I == ByKey.end() ? nullptr : &Placements[I->second];
}

DetailPartWriter::int_type DetailPartWriter::overflow(int_type C) {
  if (traits_type::eq_int_type(C, traits_type::eof()))
    return traits_type::not_eof(C);
  char Ch = traits_type::to_char_type(C);
  return xsputn(&Ch, 1) == 1 ? C : traits_type::eof();
}

std::streamsize DetailPartWriter::xsputn(const char *S, std::streamsize N) {
  if (Failed)
    return 0;
  Cur.append(S, size_t(N));
  Scan(false);
  return Failed ? 0 : N;
}

void DetailPartWriter::Scan(bool Final) {
  size_t P = Pos;
  for (;;) {
    if (Failed) {
      Cur.clear();
      Pos = 0;
      return;
    }
    const void *Q = std::memchr(Cur.data() + P, '<', Cur.size() - P);
    if (!Q) {
      P = Cur.size();
      break;
    }
    P = size_t(static_cast<const char *>(Q) - Cur.data());
    if (!Final && Cur.size() - P < Look)
      break;
    size_t Next = P + 1;
    const char C1 = P + 1 < Cur.size() ? Cur[P + 1] : 0;
    if (C1 == 'T' && At(Cur, P, FlatStart)) {
      const size_t KS = P + Len(FlatStart);
      size_t KE = Cur.find('\'', KS);
      if (KE == std::string::npos) {
        if (!Final)
          break;
        KE = Cur.size();
      }
      Mode = Listing::Flat;
      P = ClientBegins(P, KS, KE);
      Next = P + Len(FlatStart);
    } else if (C1 == 't' && At(Cur, P, OutlineStart)) {
      const size_t NS = Cur.find(NameOpen, P + Len(OutlineStart));
      size_t KS = NS == std::string::npos ? Cur.size() : NS + Len(NameOpen);
      size_t KE = NS == std::string::npos ? std::string::npos : Cur.find('\'', KS);
      if (KE == std::string::npos) {
        if (!Final)
          break;
        KS = std::min(KS, Cur.size());
        KE = Cur.size();
      }
      Mode = Listing::Outline;
      P = ClientBegins(P, KS, KE);
      Next = P + Len(OutlineStart);
    } else if (C1 == '/' && At(Cur, P, RowClose)) {
      size_t E = P + Len(RowClose);
      const bool NL = E < Cur.size() && Cur[E] == '\n';
      E += NL;
      Next = E;
      if (Active && Keep && !Capped && (NL || Mode == Listing::Flat)) {
        ++Rows;
        if (!HeadingDone) {
          // The flat heading is one row that ends in "</tr>" alone; the outline's are the
          // caption row and the separator row.
          if (Mode == Listing::Flat ? Rows == 1 : Rows == 2) {
            HeadingDone = true;
            if (StartPos != std::string::npos)
              Heading.assign(Cur, StartPos, E - StartPos);
          }
        } else if (NL && !At(Cur, E, "</table>") && !At(Cur, E, FlatStart)) {
          // The end of a row that more of the client's rows follow (not the end of its last
          // row, where its table ends or the next client begins).
          E = Check(E, CutKind::AtRow);
          Next = E;
          if (!Capped && E > 0)
            LastRow = E;
        }
      }
    } else if (C1 == '/' && At(Cur, P, TableClose)) {
      Next = P + Len(TableClose);
      if (Mode == Listing::Flat) {
        if (Active)
          P = ClientEnds(P), Next = P + Len(TableClose);
      } else if (Mode == Listing::Outline && At(Cur, Next, Para)) {
        Next += Len(Para);
        if (Active)
          Next = ClientEnds(Next);
      }
    }
    P = Next;
  }
  // The bytes of a client left out, and all bytes after a stop at the cap, go as soon as they
  // have been looked at.
  if (DropFrom != std::string::npos && P > DropFrom) {
    Cur.erase(DropFrom, P - DropFrom);
    P = DropFrom;
  }
  Pos = P;
}

size_t DetailPartWriter::EndDrop(size_t P) {
  Cur.erase(DropFrom, P - DropFrom);
  P = DropFrom;
  DropFrom = std::string::npos;
  return P;
}

size_t DetailPartWriter::ClientBegins(size_t P, size_t KeyStart, size_t KeyEnd) {
  std::string Key = Cur.substr(KeyStart, KeyEnd - KeyStart);
  // The client before ends here.
  if (Active && !Keep && !Capped)
    P = EndDrop(P);
  if (LastRow == P)
    LastRow = 0; // the end of the last client's last row is this client's start
  if (!Capped)
    P = Check(P, CutKind::AtClient);
  Active = true;
  Keep = !Capped && (!Opt.Draw || Opt.Draw(Key));
  StartPos = P;
  Rows = 0;
  HeadingDone = false;
  Heading.clear();
  LastRow = 0;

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
    if (P > 0)
      LastClient = P;
    LastClientAt = Current;
  } else if (!Capped) {
    DropFrom = P;
  }
  return P;
}

size_t DetailPartWriter::ClientEnds(size_t P) {
  if (!Keep && !Capped && DropFrom != std::string::npos)
    P = EndDrop(P);
  Active = false;
  Heading.clear();
  LastRow = 0;
  return P;
}

size_t DetailPartWriter::Check(size_t B, CutKind Kind) {
  if (Failed)
    return B;
  if (Opt.CapBytes && Total + Frame + Open.size() + B > Opt.CapBytes) {
    StopAtCap(B);
    return B;
  }
  while (B > 0 && Frame + Open.size() + B > Opt.PartBytes) {
    if (LastClient > 0 && LastClient < B)
      Cut(LastClient, CutKind::AtClient);
    else if (LastRow > 0 && LastRow < B)
      Cut(LastRow, CutKind::AtRow);
    else
      Cut(B, Kind);
    if (Failed)
      return 0;
    B = B - Cutting;
  }
  return B;
}

void DetailPartWriter::StopAtCap(size_t B) {
  const bool Flat = Mode == Listing::Flat;
  size_t C;
  if (Active && Keep && StartPos != std::string::npos) {
    // The client began in this part: the listing stops where it begins.
    C = StartPos;
    Placements[Current].State = ClientState::OverCap;
    Placements[Current].Part = 0;
    CapClose = Flat ? TableClose : "";
  } else if (Active && Keep) {
    // It began in a part already written: it stops after its last row in this one.
    C = LastRow;
    Placements[Current].State = ClientState::Cut;
    CapClose = TableClose;
  } else {
    C = B;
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
    if (C == LastClient && LastClientAt < Placements.size())
      Placements[LastClientAt].Part = Parts + 2;
  } else {
    Close = TableClose;
    if (Flat)
      NewOpen = FlatTable;
    NewOpen += Heading;
  }
  Emit(C, Close, false);
  Cur.erase(0, C);
  Cutting = C;
  Open = std::move(NewOpen);
  if (StartPos != std::string::npos)
    StartPos = StartPos >= C ? StartPos - C : std::string::npos;
  LastClient = LastClient > C ? LastClient - C : 0;
  LastRow = LastRow > C ? LastRow - C : 0;
}

std::string DetailPartWriter::Nav(size_t Part, bool Last) const {
  std::string N = "<nav>";
  if (Part > 1)
    N += "<a href=\"" + PartFileName(Part - 1) + "\" rel=\"prev\">Previous part</a>";
  if (!Last)
    N += "<a href=\"" + PartFileName(Part + 1) + "\" rel=\"next\">Next part</a>";
  N += "<a href=\"" + Escaped(Opt.IndexHref) + "\">Index of the reports</a>";
  if (!Opt.ClientIndexHref.empty())
    N += "<a href=\"" + Escaped(Opt.ClientIndexHref) + "\">Client index</a>";
  N += "<span>Part " + std::to_string(Part) + "</span></nav>\n";
  return N;
}

void DetailPartWriter::Emit(size_t Length, const std::string &Close, bool Last) {
  if (Failed)
    return;
  const size_t N = ++Parts;
  const std::string Head = HostDocumentHead(Opt.Title + " (part " + std::to_string(N) + ")");
  const std::string Links = Nav(N, Last);
  static const char DivOpen[] = "<div class=\"listing\">\n", DivClose[] = "</div>\n";
  const uint64_t Size = Head.size() + 2 * Links.size() + Len(DivOpen) + Open.size() +
                        std::strlen(PageBegin) + Length + std::strlen(PageEnd) + Close.size() +
                        Len(DivClose) + std::strlen(HostDocumentTail());
  Total += Size;
  Largest = std::max(Largest, Size);
  auto Write = [&](std::ostream &O) {
    O << Head << Links << DivOpen << Open << PageBegin;
    O.write(Cur.data(), std::streamsize(Length));
    O << PageEnd << Close << DivClose << Links << HostDocumentTail();
  };
  if (!Sink(Opt.Folder + "/" + PartFileName(N), Write, Err))
    Failed = true;
}

bool DetailPartWriter::Finish(std::string &Error) {
  if (!Failed) {
    Scan(true);
    if (Active && !Keep && !Capped && DropFrom != std::string::npos)
      EndDrop(Cur.size());
    if (DropFrom != std::string::npos && DropFrom < Cur.size())
      Cur.resize(DropFrom);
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
