// Fuzz target: a saved page state loaded by both pages; what loads must save and reload the same.
#include "AccessFormatPlugin.h"
#include "Date.h"
#include "page_harness.h"

#include <climits>
#include <cstdint>

using namespace fuzz_harness;

namespace {

const char *const Target = "fuzz_state";

/// What a run does after loading the state: more accesses, here with hostile texts and the
/// largest byte count, then the report.
void AddAccesses(PagePlugin &Page) {
  static const char *const URLs[] = {"/new/<b>x</b>/page.html", "http://srv.example/a'b", "/"};
  for (const char *U : URLs) {
    AccessFormatPlugin A;
    A.Host = String("h<i>\"'&");
    A.URL = String(U);
    A.Referrer = String("javascript:alert(1)");
    A.When = Date(1431857103, -420);
    A.Length = INT_MAX;
    Page.ProcessAccess(A);
  }
}

template <class Page>
void RoundTrip(const char *Name, const std::string &Blob,
               std::vector<std::string> (*Reports)(Page &)) {
  int CE = 1;
  Page First(CE);
  if (CE != 0)
    Violation(Target, std::string(Name) + ": constructor reported a failure");

  Serialize In{std::string(Blob)};
  First.LoadState(In);
  const std::vector<std::string> Loaded = Reports(First);
  // Whatever a damaged state gave the page, its texts still come out escaped.
  for (const std::string &R : Loaded)
    RequireSafe(Target, Name, R);

  // Loading replaces what was there: the same blob again gives the same page.
  Serialize InAgain{std::string(Blob)};
  First.LoadState(InAgain);
  if (Reports(First) != Loaded)
    Violation(Target, std::string(Name) + ": loading the same state twice gave different reports");

  // Only a state read whole and without error is one the page accepted; it must survive a
  // save and a load into a new page unchanged.
  if (!In.Good() || In.Remaining() != 0) {
    AddAccesses(First);
    for (const std::string &R : Reports(First))
      RequireSafe(Target, Name, R);
    return;
  }
  const std::string Once = Saved(First);
  Page Second(CE);
  Serialize In2{std::string(Once)};
  Second.LoadState(In2);
  if (!In2.Good() || In2.Remaining() != 0)
    Violation(Target, std::string(Name) + ": its own saved state did not load whole");
  if (Reports(Second) != Loaded)
    Violation(Target, std::string(Name) + ": a saved and reloaded state reports differently");

  // And the reloaded page saves a state that loads again.
  const std::string Twice = Saved(Second);
  Page Third(CE);
  Serialize In3{std::string(Twice)};
  Third.LoadState(In3);
  if (!In3.Good() || In3.Remaining() != 0)
    Violation(Target, std::string(Name) + ": a state saved after a reload did not load whole");
  if (Reports(Third) != Loaded)
    Violation(Target, std::string(Name) + ": a second save and reload reports differently");

  // A loaded page goes on counting, and its report stays escaped.
  AddAccesses(Third);
  for (const std::string &R : Reports(Third))
    RequireSafe(Target, Name, R);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SilenceCout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Blob(reinterpret_cast<const char *>(Data), Size);
  RoundTrip<PPPathBreakout>("path page", Blob, PathReports);
  RoundTrip<DetailedBreakout>("detailed page", Blob, DetailedReports);
  return 0;
}
