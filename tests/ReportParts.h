// Reading the detailed report back from its parts in the tests.
#ifndef BREAKOUT_TESTS_REPORTPARTS_H
#define BREAKOUT_TESTS_REPORTPARTS_H

#include "TestFiles.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

/// The name of the detailed report's first part.
inline std::string FirstPartName() { return "part-0001.html"; }

/// The file that the "Next part" link of part document \p Doc names, without its folder; empty
/// for the last part.
inline std::string NextPartName(const std::string &Doc) {
  const size_t R = Doc.find("\" rel=\"next\"");
  if (R == std::string::npos)
    return std::string();
  const size_t H = Doc.rfind("href=\"", R);
  if (H == std::string::npos)
    return std::string();
  std::string Href = Doc.substr(H + 6, R - H - 6);
  const size_t Slash = Href.rfind('/');
  return Slash == std::string::npos ? Href : Href.substr(Slash + 1);
}

/// The part files of the detailed report in folder \p Folder of the report folder \p Out, in
/// order: the first part, then each part its "Next part" link names, up to the last (or to the
/// first link to a missing file, or to a part seen before).
inline std::vector<std::string> PartNames(const std::string &Out,
                                          const std::string &Folder = "DetailedBreakout0") {
  std::vector<std::string> Names;
  for (std::string Name = FirstPartName(); !Name.empty();) {
    const std::string Path = Out + "/" + Folder + "/" + Name;
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0 ||
        std::find(Names.begin(), Names.end(), Name) != Names.end())
      break;
    Names.push_back(Name);
    Name = NextPartName(Slurp(Path));
  }
  return Names;
}

/// The part documents of the detailed report, in order (PartNames).
inline std::vector<std::string> PartDocuments(const std::string &Out,
                                              const std::string &Folder = "DetailedBreakout0") {
  std::vector<std::string> Docs;
  for (const std::string &Name : PartNames(Out, Folder))
    Docs.push_back(Slurp(Out + "/" + Folder + "/" + Name));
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
