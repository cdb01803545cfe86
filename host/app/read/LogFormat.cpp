// LogFormat: a format compiled from its description, and the parser that reads lines by it.
#include "read/LogFormat.h"

#include "read/FormatCompiler.h"

namespace breakout {

bool LogFormat::Compile(std::string_view Description, LogFormat &Out, std::string &Error) {
  return FormatCompiler::Compile(Description, Out, Error);
}

FormatParser::FormatParser(std::shared_ptr<const LogFormat> F)
    : Format(std::move(F)), Generic(Format && !Format->IsClf()),
      Matcher(Generic ? Format.get() : nullptr) {}

} // namespace breakout
