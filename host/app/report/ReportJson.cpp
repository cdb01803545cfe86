// ReportJson: writing the figures as JSON.
#include "report/ReportJson.h"
#include "report/Overview.h"

#include <cstdio>
#include <ctime>

namespace breakout {

namespace {

/// The length of the UTF-8 character at the start of \p S (1 to 4), or 0 when none starts there.
size_t Utf8Length(std::string_view S) {
  // Reads the first byte unchecked, so S must not be empty; JsonString calls this only while text
  // is left.
  const unsigned char C = static_cast<unsigned char>(S[0]);
  size_t N;
  uint32_t Min;
  if (C < 0x80)
    return 1;
  // The lead byte gives the length N, and Min is the smallest code point that needs that many
  // bytes. A continuation byte (0x80 to 0xBF) matches no case and gives 0.
  if ((C & 0xE0) == 0xC0)
    N = 2, Min = 0x80;
  else if ((C & 0xF0) == 0xE0)
    N = 3, Min = 0x800;
  else if ((C & 0xF8) == 0xF0)
    N = 4, Min = 0x10000;
  else
    return 0;
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (S.size() < N)
    return 0;
  // The mask keeps the lead byte's payload: 0x1F for N = 2, 0x0F for 3, 0x07 for 4. E2 82 AC
  // starts as 2, becomes 0x82, then 0x20AC.
  uint32_t V = C & (0x7F >> N);
  for (size_t K = 1; K < N; ++K) {
    const unsigned char D = static_cast<unsigned char>(S[K]);
    if ((D & 0xC0) != 0x80)
      return 0;
    V = V << 6 | (D & 0x3F);
  }
  // Well-formed bytes can still be invalid: C0 80 decodes to 0, below Min, so it is an overlong
  // form. Surrogates and values past 0x10FFFF are refused too.
  if (V < Min || V > 0x10FFFF || (V >= 0xD800 && V <= 0xDFFF))
    return 0;
  return N;
}

// Key, CountKey and MoreKey are written unescaped, so they must be plain names; only Text goes
// through JsonString. A null MoreKey leaves the second count out.
std::string Entry(const char *Key, std::string_view Text, const char *CountKey, uint64_t N,
                  const char *MoreKey = nullptr, uint64_t More = 0) {
  std::string S = "{\"" + std::string(Key) + "\":" + JsonString(Text) + ",\"" + CountKey +
                  "\":" + std::to_string(N);
  if (MoreKey)
    S += ",\"" + std::string(MoreKey) + "\":" + std::to_string(More);
  return S + "}";
}

// Items must already be JSON text and not empty: a comma is added once anything follows the
// bracket. No items give [].
template <class V> std::string List(const V &Items) {
  std::string S = "[";
  for (const std::string &I : Items)
    S += (S.size() > 1 ? "," : "") + I;
  return S + "]";
}

// Keeps the order of V and cuts it off at JsonListEntries; nothing is sorted here.
std::vector<std::string> Names(const std::vector<TextHits> &V) {
  std::vector<std::string> L;
  for (size_t K = 0; K < V.size() && K < JsonListEntries; ++K)
    L.push_back(Entry("name", V[K].Text, "hits", V[K].Hits));
  return L;
}

} // namespace

std::string JsonString(std::string_view Text) {
  std::string S = "\"";
  while (!Text.empty()) {
    const unsigned char C = static_cast<unsigned char>(Text[0]);
    const size_t N = Utf8Length(Text);
    // Only one byte is dropped, so decoding resumes at the very next one. E2 82 followed by a
    // quote gives two replacement characters and then the escaped quote, which is not swallowed.
    if (N == 0) {
      S += "\\ufffd";
      Text.remove_prefix(1);
      continue;
    }
    if (C == '"' || C == '\\') {
      S += '\\';
      S += char(C);
    } else if (C < 0x20 || C == 0x7F) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      S += Buf;
    } else if (C == '<' || C == '>' || C == '&') {
      // Kept out so that the file is safe to inline into a page.
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      S += Buf;
    } else {
      S.append(Text.data(), N);
    }
    // The escaped characters are all ASCII, so N is 1 for them; a longer character was copied
    // whole above.
    Text.remove_prefix(N);
  }
  return S + "\"";
}

std::string ReportJson(const HostFigures &F, const AgentFigures &Agents, long long Generated,
                       const CountryFigures *Countries) {
  const FigureTotals &T = F.All();
  char When[32] = "";
  const std::time_t G = std::time_t(Generated);
  std::tm Tm{};
  // When the time cannot be converted, When stays empty and "generated" is an empty string.
  if (gmtime_r(&G, &Tm))
    std::strftime(When, sizeof When, "%Y-%m-%dT%H:%M:%SZ", &Tm);
  std::string S = "{\"generated\":" + JsonString(When) + ",\"version\":" +
                  JsonString(BREAKOUT_VERSION) + ",\"totals\":{\"lines\":" +
                  std::to_string(T.Lines) + ",\"accesses\":" + std::to_string(T.Accesses) +
                  ",\"skipped\":" + std::to_string(T.Lines > T.Accesses ? T.Lines - T.Accesses : 0) +
                  ",\"bytes\":" + std::to_string(T.Bytes) + ",\"clients\":" +
                  std::to_string(T.Clients) + ",\"urls\":" + std::to_string(F.NumURLs()) + "}";
  S += ",\"status\":{";
  bool First = true;
  // Codes with no hits are left out, so First, not C, decides the comma. Code 0 is written under
  // the key "-".
  for (int C = 0; C < TrafficFigures::Codes; ++C)
    if (const uint64_t N = F.Traffic().Status(C)) {
      S += std::string(First ? "" : ",") + "\"" + (C ? std::to_string(C) : "-") + "\":" +
           std::to_string(N);
      First = false;
    }
  S += "}";
  std::vector<std::string> Days;
  for (const DayFigures &D : F.Days())
    Days.push_back("{\"date\":\"" + DayText(D.Day) + "\",\"accesses\":" +
                   std::to_string(D.Accesses) + ",\"bytes\":" + std::to_string(D.Bytes) +
                   ",\"visitors\":" + std::to_string(D.Visitors) + "}");
  S += ",\"days\":" + List(Days);
  std::vector<std::string> Hours;
  for (uint64_t H : F.HourOfDay())
    Hours.push_back(std::to_string(H));
  S += ",\"hours\":" + List(Hours);
  std::vector<std::string> URLs, NotFound, Sites, Clients;
  for (const URLFigures *U : F.TopURLsByHits(JsonListEntries))
    URLs.push_back(Entry("url", U->Text, "hits", U->Hits, "bytes", U->Bytes));
  // Here "hits" carries the URL's NotFound count, not its total hits.
  for (const URLFigures *U : F.TopURLsByNotFound(JsonListEntries))
    NotFound.push_back(Entry("url", U->Text, "hits", U->NotFound));
  for (const TextHits *R : F.Traffic().Sites().Top(JsonListEntries))
    Sites.push_back(Entry("site", R->Text, "hits", R->Hits));
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits(JsonListEntries);
  for (size_t K = 0; K < Ranked.size(); ++K)
    Clients.push_back(Entry("client", Ranked[K]->Text, "hits", Ranked[K]->Hits, "bytes",
                            Ranked[K]->Bytes));
  S += ",\"urls\":" + List(URLs) + ",\"not_found\":" + List(NotFound) +
       ",\"referrers\":" + List(Sites);
  if (Agents.Known)
    S += ",\"agents\":{\"browsers\":" + List(Names(Agents.Browsers)) +
         ",\"systems\":" + List(Names(Agents.Systems)) +
         ",\"crawlers\":" + std::to_string(Agents.Crawlers) + "}";
  else
    S += ",\"agents\":null";
  // Unlike "agents", which becomes null, "countries" is left out entirely when there is nothing
  // known.
  if (Countries && Countries->Known) {
    std::vector<std::string> Rows;
    // Every country: they are as many as the database has (about 250), whatever the log holds.
    for (const CountryHits &C : Countries->Rows)
      Rows.push_back("{\"country\":" + JsonString(C.Code.empty() ? "-" : C.Code) +
                     ",\"name\":" + JsonString(C.Name) + ",\"hits\":" + std::to_string(C.Hits) +
                     ",\"bytes\":" + std::to_string(C.Bytes) + "}");
    S += ",\"countries\":" + List(Rows);
  }
  S += ",\"clients\":" + List(Clients) + "}\n";
  return S;
}

} // namespace breakout
