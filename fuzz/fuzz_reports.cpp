// Fuzz target: input accesses through both pages; reports free of input markup, counts that add up.
#include "AccessFormatPlugin.h"
#include "Date.h"
#include "page_harness.h"

#include <climits>
#include <cstdint>
#include <set>
#include <string_view>

using namespace fuzz_harness;

namespace {

const char *const Target = "fuzz_reports";

/// At most this many accesses per input keep one run short.
const size_t MaxAccesses = 64;

struct Access {
  std::string Host, URL, Referrer;
  long long Epoch;
  int Offset;
  int Length;
};

uint64_t Fnv(std::string_view S, uint64_t H) {
  for (unsigned char C : S)
    H = (H ^ C) * 1099511628211ULL;
  return H;
}

/// The input as lines: each three lines (host, URL, referrer) are one access, the last one
/// filled with empty texts where lines run out. The date, offset and byte count come from a hash
/// of the access's texts, so that the same input always makes the same accesses; one access in
/// eight sends the largest byte count an access can carry, one in sixteen a negative one.
std::vector<Access> Split(std::string_view In) {
  std::vector<std::string_view> Lines;
  size_t Start = 0;
  while (Lines.size() < MaxAccesses * 3) {
    size_t End = In.find('\n', Start);
    if (End == std::string_view::npos) {
      Lines.push_back(In.substr(Start));
      break;
    }
    Lines.push_back(In.substr(Start, End - Start));
    Start = End + 1;
  }
  std::vector<Access> Out;
  for (size_t I = 0; I < Lines.size(); I += 3) {
    Access A;
    A.Host = std::string(Lines[I]);
    A.URL = I + 1 < Lines.size() ? std::string(Lines[I + 1]) : std::string();
    A.Referrer = I + 2 < Lines.size() ? std::string(Lines[I + 2]) : std::string();
    uint64_t H = Fnv(A.Referrer, Fnv(A.URL, Fnv(A.Host, 14695981039346656037ULL + I)));
    A.Epoch = 946684800LL + (long long)(H % (60ULL * 365 * 86400));
    A.Offset = int((H >> 32) % 2879) - 1439;
    const unsigned Pick = unsigned((H >> 13) % 16);
    A.Length = Pick < 2 ? INT_MAX : Pick == 2 ? -int((H >> 17) % 100000) : int((H >> 17) % 100000);
    Out.push_back(A);
  }
  return Out;
}

void Feed(PagePlugin &Page, const std::vector<Access> &Accesses) {
  for (const Access &In : Accesses) {
    AccessFormatPlugin A;
    A.Host = String(In.Host.data(), int(In.Host.size()));
    A.Domain = A.Host;
    A.URL = String(In.URL.data(), int(In.URL.size()));
    A.Referrer = String(In.Referrer.data(), int(In.Referrer.size()));
    A.RetType = String("200");
    A.Protocol = String("HTTP/1.1");
    A.When = Date(In.Epoch, In.Offset);
    A.Length = In.Length;
    Page.ProcessAccess(A);
  }
}

/// The key under which the path page counts a URL itself: less its trailing slashes, or none
/// (empty) when the URL is empty or only a scheme and a server name would be cut.
std::string PathKey(std::string URL) {
  while (URL.size() > 1 && URL.back() == '/')
    URL.pop_back();
  const size_t Meat = URL.compare(0, 7, "http://") == 0 ? 7 : 0;
  return URL.size() > Meat ? URL : std::string();
}

void CheckPathCounts(const PPPathBreakout &Page, const std::vector<Access> &Accesses) {
  if (Page.GetTotalHits() != int(Accesses.size()))
    Violation(Target, "path page: total hits differ from the number of accesses");
  const Table<String, HitBWRec> &Counts = Page.GetCountTable();
  for (const Access &A : Accesses) {
    std::string Key = PathKey(A.URL);
    if (Key.empty())
      continue;
    String K(Key.data(), int(Key.size()));
    if (!Counts.InTable(K) || Counts[K].P < 1)
      Violation(Target, "path page: an access's URL has no entry");
  }
  for (ChainedHashTableIterator<String, HitBWRec> I = Counts.GetStart(); I; I++)
    if (I.GetValue().P < 1 || I.GetValue().P > Page.GetTotalHits())
      Violation(Target, "path page: an entry's hits are outside 1..total hits");
}

void CheckDetailedRecords(const DetailedBreakout &Page, const std::vector<Access> &Accesses) {
  std::set<std::string> Hosts;
  for (const Access &A : Accesses)
    Hosts.insert(A.Host);
  const Table<String, KeyRec> &Data = Page.GetDataTable();
  if (Data.GetNumElements() != int(Hosts.size()))
    Violation(Target, "detailed page: keys differ from the distinct hosts");
  size_t Records = 0;
  for (ChainedHashTableIterator<String, KeyRec> I = Data.GetStart(); I; I++)
    Records += size_t(I.GetValue().GetLength());
  if (Records != Accesses.size())
    Violation(Target, "detailed page: records differ from the number of accesses");
  for (const std::string &H : Hosts)
    if (!Data.InTable(String(H.data(), int(H.size()))))
      Violation(Target, "detailed page: a host has no entry");
}

/// \p Text as escaping writes it, spelled out here independently of the pages' own function.
std::string Escaped(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
    case '&':
      Out += "&amp;";
      break;
    case '<':
      Out += "&lt;";
      break;
    case '>':
      Out += "&gt;";
      break;
    case '"':
      Out += "&quot;";
      break;
    case '\'':
      Out += "&#39;";
      break;
    default:
      Out += C;
    }
  }
  return Out;
}

/// Every host heads its accesses in the flat listing, whole (NUL bytes and all) and escaped.
void CheckHostsShown(const std::string &Flat, const std::vector<Access> &Accesses) {
  for (const Access &A : Accesses)
    if (Flat.find("<font size=+1><b>" + Escaped(A.Host) + "</b></font>") == std::string::npos)
      Violation(Target, "detailed page: a host is missing from the flat listing");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SilenceCout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<Access> Accesses =
      Split(std::string_view(reinterpret_cast<const char *>(Data), Size));
  // Odd inputs show times of day only, even ones dates too.
  const int UpdateFreq = Size % 2 ? 1 : 0;
  int CE = 1;

  PPPathBreakout Path(CE);
  Path.UpdateFreq = UpdateFreq;
  Feed(Path, Accesses);
  CheckPathCounts(Path, Accesses);
  Settings All{{"CutoffValue", "0"}}, Default;
  const std::string PathAll = Report(Path, All);
  RequireSafe(Target, "path page (cut-off 0)", PathAll);
  RequireSafe(Target, "path page (default cut-off)", Report(Path, Default));
  if (Report(Path, All) != PathAll)
    Violation(Target, "path page: writing the report changed it");

  DetailedBreakout Detailed(CE);
  Detailed.UpdateFreq = UpdateFreq;
  Feed(Detailed, Accesses);
  CheckDetailedRecords(Detailed, Accesses);
  Settings Outline{{"Mode", "Outline"}, {"ShowReferrer", "true"}};
  Settings Flat{{"Mode", "flat"}, {"ShowReferrer", "true"}};
  const std::string DetOutline = Report(Detailed, Outline);
  const std::string DetFlat = Report(Detailed, Flat);
  RequireSafe(Target, "detailed page (outline)", DetOutline);
  RequireSafe(Target, "detailed page (flat)", DetFlat);
  CheckHostsShown(DetFlat, Accesses);
  if (Report(Detailed, Outline) != DetOutline)
    Violation(Target, "detailed page: writing the report changed it");

  // The recorded accesses survive a save and a load into a new page.
  PPPathBreakout PathCopy(CE);
  PathCopy.UpdateFreq = UpdateFreq;
  Serialize PathIn(Saved(Path));
  PathCopy.LoadState(PathIn);
  if (!PathIn.Good() || PathIn.Remaining() != 0 || Report(PathCopy, All) != PathAll)
    Violation(Target, "path page: a saved and reloaded state reports differently");
  DetailedBreakout DetailedCopy(CE);
  DetailedCopy.UpdateFreq = UpdateFreq;
  Serialize DetailedIn(Saved(Detailed));
  DetailedCopy.LoadState(DetailedIn);
  if (!DetailedIn.Good() || DetailedIn.Remaining() != 0 ||
      Report(DetailedCopy, Outline) != DetOutline || Report(DetailedCopy, Flat) != DetFlat)
    Violation(Target, "detailed page: a saved and reloaded state reports differently");
  return 0;
}
