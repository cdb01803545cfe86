// Shared by the page fuzz targets: settings tables, reports as text, aborting checks, quiet cout.
#ifndef BREAKOUT_FUZZ_PAGE_HARNESS_H
#define BREAKOUT_FUZZ_PAGE_HARNESS_H

#include "BString.h"
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"
#include "Serialize.h"
#include "VarTable.h"
#include "report_check.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_harness {

[[noreturn]] inline void Violation(const char *Target, const std::string &What) {
  std::fprintf(stderr, "%s: %s\n", Target, What.c_str());
  std::abort();
}

/// A stream buffer that drops everything: the pages write their version message to std::cout,
/// which would flood the fuzzer's output.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int C) override { return traits_type::not_eof(C); }
  std::streamsize xsputn(const char *, std::streamsize N) override { return N; }
};

/// Points std::cout at a NullBuffer for the rest of the process.
inline void SilenceCout() {
  static NullBuffer Null;
  std::cout.rdbuf(&Null);
}

/// A page settings table as the host makes one, owning its values.
class Settings {
public:
  Settings() : Table(nullptr, 17) { Table.SetDefault(nullptr); }
  Settings(std::initializer_list<std::pair<const char *, const char *>> Values) : Settings() {
    for (const auto &V : Values)
      Set(V.first, V.second);
  }
  void Set(const char *Key, const char *Value) {
    Owned.emplace_back(new VTExp(String(Value)));
    Table.SetElementTo(CSString(Key), Owned.back().get());
  }
  VarTable &Get() { return Table; }

private:
  std::vector<std::unique_ptr<VTExp>> Owned;
  VarTable Table;
};

/// The report \p Page writes with \p Params.
inline std::string Report(PagePlugin &Page, Settings &Params) {
  std::ostringstream O;
  Page.OutputHTML(O, Params.Get());
  return O.str();
}

/// Aborts unless \p Html passes ReportMarkupIsSafe; shows the report around the offending byte.
inline void RequireSafe(const char *Target, const char *Which, const std::string &Html) {
  std::string Why;
  size_t At = 0;
  if (!breakout_check::ReportMarkupIsSafe(Html, &Why, &At)) {
    const size_t From = At > 400 ? At - 400 : 0;
    const std::string Around = Html.substr(From, 600);
    std::fprintf(stderr,
                 "%s: unsafe markup in the %s report (%zu bytes), %s\n--- report from byte %zu "
                 "---\n%.*s\n--- end ---\n%s: unsafe markup in the %s report, %s\n",
                 Target, Which, Html.size(), Why.c_str(), From, int(Around.size()), Around.data(),
                 Target, Which, Why.c_str());
    std::abort();
  }
}

/// The reports that compare two path pages: the default settings and a cut-off that shows every
/// entry.
inline std::vector<std::string> PathReports(PPPathBreakout &Page) {
  Settings Default, All{{"CutoffValue", "0"}};
  return {Report(Page, Default), Report(Page, All)};
}

/// The reports that compare two detailed pages: the default (outline, referrers shown) and the
/// flat listing.
inline std::vector<std::string> DetailedReports(DetailedBreakout &Page) {
  Settings Outline, Flat{{"Mode", "flat"}};
  return {Report(Page, Outline), Report(Page, Flat)};
}

/// The saved state of \p Page.
inline std::string Saved(PagePlugin &Page) {
  Serialize O;
  Page.SaveState(O);
  return O.TakeBytes();
}

} // namespace fuzz_harness

#endif // BREAKOUT_FUZZ_PAGE_HARNESS_H
