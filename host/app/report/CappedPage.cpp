// CappedPage: passes a page's report on row by row, up to its cap.
#include "report/CappedPage.h"

#include "report/HostHtml.h"

namespace breakout {

namespace {

const char RowEnd[] = "</tr>\n";
constexpr size_t RowEndLength = sizeof RowEnd - 1;
/// Pending is searched once this many bytes have come since the last search.
constexpr size_t SearchBytes = 4096;

} // namespace

std::string CappedPage::CapClose(uint64_t CapBytes) {
  return "</table>\n<p class=\"note\">This report stopped at its size cap of " +
         Grouped(CapBytes) + " bytes: the rows after the last one above are left out.</p>\n";
}

CappedPage::CappedPage(std::ostream &To, uint64_t CapBytes)
    : To(To), Out(this), Cap(CapBytes),
      Room(CapBytes > CapClose(CapBytes).size() ? CapBytes - CapClose(CapBytes).size() : 0) {}

CappedPage::int_type CappedPage::overflow(int_type C) {
  if (traits_type::eq_int_type(C, traits_type::eof()))
    return traits_type::not_eof(C);
  const char Ch = traits_type::to_char_type(C);
  return xsputn(&Ch, 1) == 1 ? C : traits_type::eof();
}

std::streamsize CappedPage::xsputn(const char *S, std::streamsize N) {
  if (Capped)
    return N; // taken, and left out
  Pending.append(S, size_t(N));
  if (Cap && Written + Pending.size() > Cap)
    StopAtCap();
  else if (Pending.size() - Searched >= SearchBytes)
    PassRows();
  return N;
}

size_t CappedPage::RowsThatFit(size_t From) const {
  size_t Fit = 0;
  for (size_t P = Pending.find(RowEnd, From); P != std::string::npos;
       P = Pending.find(RowEnd, P + 1)) {
    if (Cap && Written + P + RowEndLength > Room)
      break;
    Fit = P + RowEndLength;
  }
  return Fit;
}

void CappedPage::PassRows() {
  // The rows that end in the bytes not searched before, as far as they leave room for the note
  // (the bytes after them may yet be the page's last and fit without it).
  const size_t Whole = RowsThatFit(Searched);
  To.write(Pending.data(), std::streamsize(Whole));
  Written += Whole;
  Pending.erase(0, Whole);
  Searched = Pending.size() >= RowEndLength ? Pending.size() - RowEndLength + 1 : 0;
  if (Cap && Written + Pending.size() > Room)
    Searched = 0; // rows held back for want of room are looked at again
}

void CappedPage::StopAtCap() {
  const size_t Fit = RowsThatFit(0);
  To.write(Pending.data(), std::streamsize(Fit));
  Written += Fit;
  Capped = true;
  std::string().swap(Pending);
}

void CappedPage::Finish() {
  if (!Capped) {
    if (Cap && Written + Pending.size() > Cap) {
      StopAtCap();
    } else {
      To.write(Pending.data(), std::streamsize(Pending.size()));
      Written += Pending.size();
      Pending.clear();
      return;
    }
  }
  // Before the table's first row ended nothing was passed on: no table to close.
  std::string Close = CapClose(Cap);
  if (!Written)
    Close.erase(0, Close.find('<', 1));
  To << Close;
  Written += Close.size();
}

} // namespace breakout
