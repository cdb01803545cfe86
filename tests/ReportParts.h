// Reading the detailed report back from its parts in the tests.
#ifndef BREAKOUT_TESTS_REPORTPARTS_H
#define BREAKOUT_TESTS_REPORTPARTS_H

#include "TestFiles.h"

#include <string>
#include <sys/stat.h>
#include <vector>

/// "part-0001.html" for \p N = 1.
inline std::string PartName(size_t N) {
  std::string D = std::to_string(N);
  return "part-" + std::string(D.size() < 4 ? 4 - D.size() : 0, '0') + D + ".html";
}

/// The part documents of the detailed report in folder \p Folder of the report folder \p Out,
/// in order: part-0001.html, part-0002.html, ... up to the first missing one.
inline std::vector<std::string> PartDocuments(const std::string &Out,
                                              const std::string &Folder = "DetailedBreakout0") {
  std::vector<std::string> Docs;
  for (size_t N = 1;; ++N) {
    const std::string Path = Out + "/" + Folder + "/" + PartName(N);
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0)
      break;
    Docs.push_back(Slurp(Path));
  }
  return Docs;
}

/// What a part holds of the page's own HTML: the bytes between its markers.
inline std::string PageBytesOf(const std::string &Doc) {
  static const std::string Begin = "<!-- page -->\n", End = "<!-- /page -->\n";
  const size_t B = Doc.find(Begin), E = Doc.rfind(End);
  if (B == std::string::npos || E == std::string::npos || E < B + Begin.size())
    return std::string();
  return Doc.substr(B + Begin.size(), E - B - Begin.size());
}

/// The page's own HTML of the whole detailed report: every part's page bytes joined; empty when
/// there is no part.
inline std::string DetailedPage(const std::string &Out,
                                const std::string &Folder = "DetailedBreakout0") {
  std::string Page;
  for (const std::string &Doc : PartDocuments(Out, Folder))
    Page += PageBytesOf(Doc);
  return Page;
}

#endif
