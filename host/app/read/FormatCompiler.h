// FormatCompiler: a log format's description (a name, an Apache LogFormat string or an nginx
// log_format string, bare or as the configuration's whole line) made into the pieces and the
// steps of a LogFormat.
#ifndef BREAKOUT_APP_FORMATCOMPILER_H
#define BREAKOUT_APP_FORMATCOMPILER_H

#include "read/LogFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// Builds a LogFormat from a description: the format string read into pieces (literal text and
/// fields), then Finish settles which piece gives each field, how each field ends, and the
/// steps a line is read by.
class FormatCompiler {
public:
  /// LogFormat::Compile: the whole description into \p Out, or false with \p Error set.
  static bool Compile(std::string_view Description, LogFormat &Out, std::string &Error);

  explicit FormatCompiler(LogFormat &Out) : Out(Out) {}

  /// Reads an Apache LogFormat string ("%h %l %u %t \"%r\" %>s %b") into pieces.
  bool Apache(std::string_view F, std::string &Error);
  /// Reads an nginx log_format string ("$remote_addr - $remote_user [$time_local] ...").
  bool Nginx(std::string_view F, std::string &Error);
  /// Makes the pieces read so far into the format's steps.
  bool Finish(std::string &Error);

private:
  /// One Apache directive: its letter with what comes before it.
  struct Directive {
    std::string Name;     ///< As written ("%>s", "%{Referer}i"), for messages.
    std::string_view Arg; ///< The text between braces.
    bool HasArg = false;
    char Redirect = 0; ///< '<' or '>': the original request or the final one.
    char Letter = 0;
  };
  /// Reads the directive at F[I] (its "%") into \p D; returns where it ends, or 0 with
  /// \p Error set.
  static size_t ReadDirective(std::string_view F, size_t I, Directive &D, std::string &Error);
  bool AddDirective(const Directive &D, std::string &Error);
  bool AddVariable(std::string_view V, std::string &Error);
  bool TimeArg(std::string_view Arg, std::string_view Name, std::string &Error);
  void AddLiteral(std::string_view T);
  /// Notes a directive or variable that is not known (once per name).
  void Note(const std::string &Name);
  LogFormat::Item &AddField(LogFormat::Kind K, std::string_view Name, int Rank = 1);

  void PickBest();
  /// Where the time of piece \p Time logs no UTC offset, the other time that gives it.
  void PickOffset(size_t Time);
  bool SetEnds(std::string &Error);
  bool MakeSteps(std::string &Error);

  LogFormat &Out;
  std::vector<int> Ranks; ///< Per piece: where several pieces give one field, the lowest wins.
};

} // namespace breakout

#endif
