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
  if (Pending.size() - Searched >= SearchBytes || (Cap && Written + Pending.size() > Room))
    PassRows();
  return N;
}

void CappedPage::PassRows() {
  // The last row end, searched for in the bytes not searched before only.
  size_t End = std::string::npos;
  for (size_t P = Pending.find(RowEnd, Searched); P != std::string::npos;
       P = Pending.find(RowEnd, P + 1))
    End = P;
  const size_t Whole = End == std::string::npos ? 0 : End + RowEndLength;
  if (Cap && Written + Whole > Room) {
    // The rows that fit, then nothing more.
    size_t Fit = 0;
    for (size_t P = Pending.find(RowEnd); P != std::string::npos && Written + P + RowEndLength <= Room;
         P = Pending.find(RowEnd, P + 1))
      Fit = P + RowEndLength;
    To.write(Pending.data(), std::streamsize(Fit));
    Written += Fit;
    Capped = true;
    std::string().swap(Pending);
    return;
  }
  if (Cap && Whole == 0 && Written + Pending.size() > Room) {
    // A row without an end in sight that cannot fit any more.
    Capped = true;
    std::string().swap(Pending);
    return;
  }
  To.write(Pending.data(), std::streamsize(Whole));
  Written += Whole;
  Pending.erase(0, Whole);
  Searched = Pending.size() >= RowEndLength ? Pending.size() - RowEndLength + 1 : 0;
}

void CappedPage::Finish() {
  if (!Capped && Cap && Written + Pending.size() > Cap)
    PassRows();
  if (Capped) {
    // Before the table's first row ended nothing was passed on: no table to close.
    std::string Close = CapClose(Cap);
    if (!Written)
      Close.erase(0, Close.find('<', 1));
    To << Close;
    Written += Close.size();
    return;
  }
  To.write(Pending.data(), std::streamsize(Pending.size()));
  Written += Pending.size();
  Pending.clear();
}

} // namespace breakout
