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
                                  "ByteCount", "BracketTime", "LocalTime",
                                  "User",      "HostPort"};

/// The steps of \p Description, one "name=shape" each, with ",unused" (a time read for its form
/// only), ",offset" (a time read for the UTC offset it gives the time of the request), ",cut"
/// (may be cut short by the end of the line), ",@" (stops at a "?" too), ",list" (goes on after
/// ", " and " : "), ",spaces" (runs to the last space before the closing quote) and ",stop:C"
/// (an unquoted field that stops at C, not at a space); between them "_" for spaces, "." for
/// the one space before a skipped field, or the text between them in single quotes; and the text
/// before the first field in angle brackets.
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
    if (Op.OffsetOnly)
      S += ",offset";
    if (Op.List)
      S += ",list";
    if (Op.ToLastSpace)
      S += ",spaces";
    if (Op.LastQuoted)
      S += ",cut";
    if (Op.AtMark)
      S += ",@";
    if (Op.Stop != ' ' && !Op.Quoted && Op.How != LogFormat::Op::BracketTime &&
        Op.How != LogFormat::Op::LocalTime)
      S += std::string(",stop:") + Op.Stop;
    if (Op.Gap == LogFormat::Op::Spaces)
      S += " _ ";
    else if (Op.Gap == LogFormat::Op::OneSpace)
      S += " . ";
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
       "%h=Token _ %l=ShortToken _ %u=User _ %t=BracketTime _ %r=QuotedRequest _ "
       "%>s=StatusCode _ %b=ByteCount _ %{Referer}i=QuotedText _ %{User-Agent}i=QuotedText,cut"},
      {"vhost_combined",
       "%v=HostPort,stop:: ':' %p=Token _ %h=Token _ %l=ShortToken _ %u=User _ "
       "%t=BracketTime _ %r=QuotedRequest _ %>s=StatusCode _ %O=ByteCount _ "
       "%{Referer}i=QuotedText _ %{User-Agent}i=QuotedText,cut"},
      {"log_format main '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
       "  '$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" $request_time';",
       "$remote_addr=Token ' - ' $remote_user=User ' [' $time_local=LocalTime '] ' "
       "$request=QuotedRequest _ $status=StatusCode _ $body_bytes_sent=ByteCount _ "
       "$http_referer=QuotedText _ $http_user_agent=QuotedText . $request_time=Token"},
      // Fields the steps of their own do not read, a path right before its query, text before
      // the first field and between fields.
      {"<%h> %{%Y-%m-%d %T}t \"%m %U%q %H\" %s",
       "<<> %h=Token,stop:> '> ' %{%Y-%m-%d %T}t=General ' \"' %m=General _ "
       "%U=General,spaces,@%q=General,spaces _ %H=General,stop:\" '\" ' %s=StatusCode"},
      // Lists: the client behind proxies, and the values of each upstream tried.
      {"%{X-Forwarded-For}i %l %u %t \"%r\" %>s %b",
       "%{X-Forwarded-For}i=General,list _ %l=ShortToken _ %u=User _ %t=BracketTime _ "
       "%r=QuotedRequest _ %>s=StatusCode _ %b=ByteCount"},
      {"$remote_addr [$time_local] \"$request\" $upstream_addr $upstream_status $status",
       "$remote_addr=Token ' [' $time_local=LocalTime '] ' $request=QuotedRequest . "
       "$upstream_addr=General,list . $upstream_status=General,list _ $status=StatusCode"},
      // A user not right before the time is a short token as any other.
      {"%h %u \"%r\" %t", "%h=Token _ %u=ShortToken _ %r=QuotedRequest _ %t=BracketTime"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Steps(C.Description), C.Steps) << C.Description;
}

TEST(FormatCompilerTest, OfSeveralPiecesThatGiveOneFieldTheBestGivesIt) {
  // %h before %a, the final status before the original one, %b before %O, $host before
  // $http_host; a second time is read for its form only; the others are skipped.
  EXPECT_EQ(Steps("%a %h %t %{%d/%m/%Y}t \"%r\" %s %>s %O %b"),
            "%a=Token _ %h=Token _ %t=BracketTime _ %{%d/%m/%Y}t=General,unused _ "
            "%r=QuotedRequest . %s=Token _ %>s=StatusCode . %O=Token _ %b=ByteCount");
  EXPECT_EQ(Steps("$remote_addr $http_host $host [$time_local] $request_uri $msec"),
            "$remote_addr=Token . $http_host=Token _ $host=Token ' [' $time_local=LocalTime '] ' "
            "$request_uri=General _ $msec=General,unused");
  // $remote_addr before the client named by the proxies.
  EXPECT_EQ(Steps("$http_x_forwarded_for $remote_addr [$time_local] \"$request\""),
            "$http_x_forwarded_for=General,list _ $remote_addr=Token ' [' "
            "$time_local=LocalTime '] ' $request=QuotedRequest,cut");
}

TEST(FormatCompilerTest, ATimeWithoutAnOffsetTakesItFromAnotherTime) {
  struct Case {
    const char *Description, *Steps;
  } Cases[] = {
      {"%h [%{%d/%b/%Y %T}t.%{msec_frac}t %{%z}t] \"%r\"",
       "%h=Token ' [' %{%d/%b/%Y %T}t=General,stop:. '.' %{msec_frac}t=Token _ "
       "%{%z}t=General,unused,offset,stop:] '] ' %r=QuotedRequest,cut"},
      // The time of the request has its own offset, or is an instant: nothing to take.
      {"%h [%{%d/%b/%Y %T %z}t] %{%z}t \"%r\"",
       "%h=Token ' [' %{%d/%b/%Y %T %z}t=General,stop:] '] ' %{%z}t=General,unused _ "
       "%r=QuotedRequest,cut"},
      {"%h %{%s}t %{%z}t \"%r\"",
       "%h=Token _ %{%s}t=General _ %{%z}t=General,unused _ %r=QuotedRequest,cut"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Steps(C.Description), C.Steps) << C.Description;
}

TEST(FormatCompilerTest, NamesNotKnownAreFieldsOfTheirShapeAndNoted) {
  struct Case {
    const char *Description, *Steps, *Note;
  } Cases[] = {
      {"%h %t \"%r\" %>s %Z", "%h=Token _ %t=BracketTime _ %r=QuotedRequest _ %>s=StatusCode . %Z=Token",
       "%Z is not known: read as a field of its shape and left unused"},
      {"%h %t \"%r\" \"%{Foo}y\" %J %J",
       "%h=Token _ %t=BracketTime _ %r=QuotedRequest _ %{Foo}y=QuotedText . %J=Token . %J=Token",
       "%{Foo}y and %J are not known: read as a field of its shape and left unused"},
      {"$remote_addr [$time_local] \"$request\" $a $b $c",
       "$remote_addr=Token ' [' $time_local=LocalTime '] ' $request=QuotedRequest . $a=Token . "
       "$b=Token . $c=Token",
       "$a, $b and $c are not known: read as a field of its shape and left unused"},
      // Variables of nginx modules that are known: read and skipped without a note.
      {"$remote_addr [$time_local] \"$request\" $http2 $http3 $quic $invalid_referer "
       "$secure_link",
       "$remote_addr=Token ' [' $time_local=LocalTime '] ' $request=QuotedRequest . "
       "$http2=Token . $http3=Token . $quic=Token . $invalid_referer=Token . $secure_link=Token",
       ""},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Steps(C.Description), C.Steps) << C.Description;
    LogFormat F;
    std::string Error;
    ASSERT_TRUE(breakout::FormatCompiler::Compile(C.Description, F, Error)) << Error;
    EXPECT_EQ(F.UnknownNote(), C.Note) << C.Description;
  }
}

} // namespace
