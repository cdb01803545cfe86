// Tests for the steps a format line compiles to: which step reads each field (the common fields
// have steps of their own, the rest the general one), where an unquoted field stops, the text
// between fields, and which of several pieces that give one field gives it.
#include "read/FormatCompiler.h"

#include <gtest/gtest.h>

#include <string>

using breakout::LogFormat;

namespace {

const char *const ShapeNames[] = {"General",   "QuotedText",  "QuotedRequest",
                                  "Token",     "ShortToken",  "StatusCode",
                                  "ByteCount", "BracketTime", "LocalTime"};

/// The steps of \p Description, one "name=shape" each, with ",unused" (a time read for its form
/// only), ",cut" (may be cut short by the end of the line), ",@" (stops at a "?" too) and
/// ",stop:C" (an unquoted field that stops at C, not at a space); between them "_" for spaces or
/// the text between them in single quotes, and the text before the first field in angle brackets.
std::string Steps(const std::string &Description) {
  LogFormat F;
  std::string Error;
  if (!breakout::FormatCompiler::Compile(Description, F, Error))
    return "error: " + Error;
  std::string S = F.Lead().empty() ? "" : "<" + F.Lead() + "> ";
  for (const LogFormat::Op &Op : F.Ops()) {
    S += F.Items()[Op.Piece].Name + "=" + ShapeNames[Op.How];
    if (Op.Unused)
      S += ",unused";
    if (Op.LastQuoted)
      S += ",cut";
    if (Op.AtMark)
      S += ",@";
    if (Op.Stop != ' ' && !Op.Quoted && Op.How != LogFormat::Op::BracketTime &&
        Op.How != LogFormat::Op::LocalTime)
      S += std::string(",stop:") + Op.Stop;
    if (Op.Gap == LogFormat::Op::Spaces)
      S += " _ ";
    else if (Op.Gap == LogFormat::Op::Text)
      S += " '" + F.GapTexts()[Op.GapText] + "' ";
  }
  return S;
}

TEST(FormatCompilerTest, EachFieldGetsTheStepThatReadsItsShape) {
  struct Case {
    const char *Description, *Steps;
  } Cases[] = {
      {"%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"",
       "%h=Token _ %l=ShortToken _ %u=ShortToken _ %t=BracketTime _ %r=QuotedRequest _ "
       "%>s=StatusCode _ %b=ByteCount _ %{Referer}i=QuotedText _ %{User-Agent}i=QuotedText,cut"},
      {"vhost_combined",
       "%v=Token,stop:: ':' %p=Token _ %h=Token _ %l=ShortToken _ %u=ShortToken _ "
       "%t=BracketTime _ %r=QuotedRequest _ %>s=StatusCode _ %O=ByteCount _ "
       "%{Referer}i=QuotedText _ %{User-Agent}i=QuotedText,cut"},
      {"log_format main '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
       "  '$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" $request_time';",
       "$remote_addr=Token ' - ' $remote_user=ShortToken ' [' $time_local=LocalTime '] ' "
       "$request=QuotedRequest _ $status=StatusCode _ $body_bytes_sent=ByteCount _ "
       "$http_referer=QuotedText _ $http_user_agent=QuotedText _ $request_time=Token"},
      // Fields the steps of their own do not read, a path right before its query, text before
      // the first field and between fields.
      {"<%h> %{%Y-%m-%d %T}t \"%m %U%q %H\" %s",
       "<<> %h=Token,stop:> '> ' %{%Y-%m-%d %T}t=General ' \"' %m=General _ %U=General,@%q=General"
       " _ %H=General,stop:\" '\" ' %s=StatusCode"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Steps(C.Description), C.Steps) << C.Description;
}

TEST(FormatCompilerTest, OfSeveralPiecesThatGiveOneFieldTheBestGivesIt) {
  // %h before %a, the final status before the original one, %b before %O, $host before
  // $http_host; a second time is read for its form only; the others are skipped.
  EXPECT_EQ(Steps("%a %h %t %{%d/%m/%Y}t \"%r\" %s %>s %O %b"),
            "%a=Token _ %h=Token _ %t=BracketTime _ %{%d/%m/%Y}t=General,unused _ "
            "%r=QuotedRequest _ %s=Token _ %>s=StatusCode _ %O=Token _ %b=ByteCount");
  EXPECT_EQ(Steps("$http_host $host [$time_local] $request_uri $msec"),
            "$http_host=Token _ $host=Token ' [' $time_local=LocalTime '] ' "
            "$request_uri=General _ $msec=General,unused");
}

} // namespace
