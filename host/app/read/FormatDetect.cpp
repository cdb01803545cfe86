// FormatDetect: --log-format auto, the format of an input picked from its first lines.
#include "read/LogFormat.h"

#include "read/LineScan.h"

#include <vector>

namespace breakout {

namespace {

/// The candidates, in the order they are tried: the default first, so that a log it reads is
/// read as without "auto".
const char *const Candidates[] = {"combined", "vhost_combined", "traefik", "alb",   "elb",
                                  "s3",       "squid",          "haproxy", "caddy", "cloudfront"};

/// The lines looked at.
constexpr size_t SampleLines = 8;

} // namespace

std::shared_ptr<const LogFormat> DetectFormat(std::string_view Head, std::string &Picked) {
  Picked.clear();
  std::vector<std::string_view> Sample;
  std::string_view Fields;
  bool Headers = false;
  size_t At = 0;
  while (At < Head.size() && Sample.size() < SampleLines) {
    const size_t End = Head.find('\n', At);
    // The last piece of a head that does not end in a line end may be cut: looked at only
    // when it is the only line.
    if (End == std::string_view::npos && (!Sample.empty() || Headers))
      break;
    std::string_view Line = Head.substr(At, End == std::string_view::npos ? End : End - At);
    At = End == std::string_view::npos ? Head.size() : End + 1;
    if (!Line.empty() && Line.back() == '\r')
      Line.remove_suffix(1);
    if (Line.find_first_not_of(" \t") == std::string_view::npos)
      continue;
    if (Line[0] == '#') { // a W3C header: "#Version: 1.0", "#Fields: ..."
      if (Line.size() >= 8 && scan::EqualNoCase(Line.substr(0, 8), "#Fields:") && Fields.empty())
        Fields = Line;
      Headers = true;
      continue;
    }
    Sample.push_back(Line);
  }
  std::string Error;
  if (!Fields.empty()) {
    const bool CloudFront = Fields.find("x-edge-location") != std::string_view::npos;
    LogFormat W3c;
    LogFormat::Compile(CloudFront ? "cloudfront" : "w3c", W3c, Error);
    if (std::shared_ptr<const LogFormat> F = W3c.WithFields(Fields)) {
      Picked = W3c.Name();
      return F;
    }
  }
  if (Sample.empty())
    return nullptr;
  std::shared_ptr<const LogFormat> Best;
  size_t BestCount = 0;
  for (const char *Name : Candidates) {
    auto F = std::make_shared<LogFormat>();
    if (!LogFormat::Compile(Name, *F, Error))
      continue;
    FormatParser Parser(F);
    ParsedLine P;
    std::string Reason;
    size_t Count = 0;
    bool Referred = false; // a line of combined, not of common
    for (std::string_view Line : Sample)
      if (Parser.Parse(Line, P, Reason)) {
        ++Count;
        Referred |= !P.Referrer.empty() || !P.Agent.empty();
      }
    if (Count > BestCount) {
      BestCount = Count;
      Best = F;
      Picked = F->IsClf() && !Referred ? "common" : Name;
    }
    if (Count == Sample.size())
      break;
  }
  if (Best && Best->IsClf())
    return nullptr; // the default reads it
  return Best;
}

} // namespace breakout
