// LogFormat: a format compiled from its description, and the parser that reads lines by it.
#include "read/LogFormat.h"

#include "read/FormatCompiler.h"

namespace breakout {

bool LogFormat::Compile(std::string_view Description, LogFormat &Out, std::string &Error) {
  return FormatCompiler::Compile(Description, Out, Error);
}

std::string LogFormat::UnknownNote() const {
  if (UnknownNames.empty())
    return std::string();
  std::string Names;
  // Two names join as "a and b", three as "a, b and c"; the first gets no separator.
  for (size_t I = 0; I < UnknownNames.size(); ++I)
    Names += (I == 0 ? "" : I + 1 == UnknownNames.size() ? " and " : ", ") + UnknownNames[I];
  return Names + (UnknownNames.size() == 1 ? " is" : " are") +
         " not known: read as a field of its shape and left unused";
}

// Members initialize in declaration order: Generic reads the Fmt just set, and Matcher reads both.
// An "auto" format becomes null here, so its lines go to Clf like the default's.
FormatParser::FormatParser(std::shared_ptr<const LogFormat> F)
    : Fmt(F && F->IsAuto() ? nullptr : std::move(F)), Generic(Fmt && !Fmt->IsClf()),
      Matcher(Generic ? Fmt.get() : nullptr) {
  // Left null for plain line formats, which lets Parse call Matcher directly.
  if (Generic && (Fmt->Which() != LogFormat::Lines || Fmt->JsonToo()))
    Records.reset(new RecordReader(*Fmt));
}

// Parse calls this only once Records is set, so neither Fmt nor Records is null here.
bool FormatParser::ParseRecord(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  if (Fmt->Which() == LogFormat::Lines) { // Traefik: its CLF, or its JSON
    const size_t First = Line.find_first_not_of(' ');
    // A blank line goes to Matcher too, and the npos test must come first to keep the index in
    // range.
    if (First == std::string_view::npos || Line[First] != '{')
      return Matcher.Match(Line, Out, Reason);
  }
  return Records->Read(Line, Out, Reason);
}

} // namespace breakout
