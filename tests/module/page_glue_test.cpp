// Tests of the page glue: construction and reset of both pages, their factories, the full name
// under which a report is filed, file-name validation and the truth of a setting.
#include "DetailedBreakout.h"
#include "Filter.h"
#include "PPPathBreakout.h"
#include "PagePlugin.h"
#include "Plugin.h"
#include "VarTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Test-only view of the tables' private state.
struct ChainedHashTableTestAccess {
  // This struct must stay outside the anonymous namespace below. The tables grant access to their
  // private members by this global name, and a type of the same name inside the namespace would be
  // a different one.
  template <class K, class V> static int Size(const Table<K, V> &T) { return T.HTable.TableSize; }
};

namespace {

// Takes the length from the String instead of stopping at a NUL, so the comparison of the
// three-character "a\0b" name further down sees every character.
std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

// A settings table as the host makes it: case-blind keys and a null default. Keeps the values
// it was given alive.
struct Settings {
  VarTable Params{nullptr, 17};
  std::vector<std::unique_ptr<VTExp>> Values;
  Settings() { Params.SetDefault(nullptr); }
  // The table is handed a raw pointer, so Values has to own the object for as long as the table
  // may be read. Holding it by unique_ptr keeps its address fixed when the vector grows.
  void Set(const char *Key, const char *Value) {
    Values.push_back(std::make_unique<VTExp>(String(Value)));
    Params.SetElementTo(CSString(Key), Values.back().get());
  }
};

// Both pages, made through their own factories.
struct Pages {
  std::unique_ptr<Plugin> Path{PluginTemplate<PagePlugin, PPPathBreakout>::CreateInstance()};
  std::unique_ptr<Plugin> Detailed{PluginTemplate<PagePlugin, DetailedBreakout>::CreateInstance()};
  // The order matters: callers index the result, with 0 for the path page and 1 for the detailed
  // page. The pointers are borrowed and end with this Pages object.
  std::vector<PagePlugin *> All() const {
    return {static_cast<PagePlugin *>(Path.get()), static_cast<PagePlugin *>(Detailed.get())};
  }
};

// Out starts with text in it, so a GetFullName that appended instead of replacing would fail each
// comparison. Params is not const because the call may add a "Filter" entry to it.
std::string FullName(PagePlugin &Page, VarTable &Params, int Freq) {
  String Out("stale");
  Page.GetFullName(Params, Out, Freq);
  return Text(Out);
}

TEST(PageGlue, PathPageConstruction) {
  // Starts at a value other than 0, so the check below proves that the constructor wrote it.
  int CE = -1;
  PPPathBreakout P(CE);
  EXPECT_EQ(CE, 0);
  EXPECT_EQ(P.Flags, 3);
  EXPECT_EQ(P.Flags, PagePlugin::FAutoFilter | PagePlugin::FIgnoreErrors);
  EXPECT_EQ(Text(P.Name), "PathBreakout");
  EXPECT_EQ(Text(P.GetName()), "PathBreakout");
  EXPECT_EQ(Text(P.GetPluginFullName()), "PathBreakout");
  EXPECT_EQ(P.GetType(), PagePlugin::GetPluginType());
  EXPECT_EQ(P.GetCountTable().GetNumElements(), 0);
  EXPECT_EQ(ChainedHashTableTestAccess::Size(P.GetCountTable()), 17);
  EXPECT_EQ(P.GetTotalHits(), 0);
  EXPECT_EQ(P.GetTotalBW(), 0);
  int Set = 0;
  // Filled with -1 so that the zeros checked below can only have come from the table's default.
  HitBWRec D(-1, -1);
  P.GetCountTable().GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1); // reset gave the table its default
  EXPECT_EQ(D.P, 0);
  EXPECT_EQ(D.S, 0);
  EXPECT_EQ(PPPathBreakout::GetCurrentVersion(), 101u);
  EXPECT_STREQ(PPPathBreakout::GetPluginName(), "PathBreakout");
}

TEST(PageGlue, DetailedPageConstruction) {
  int CE = -1;
  DetailedBreakout P(CE);
  EXPECT_EQ(CE, 0);
  EXPECT_EQ(P.Flags, 3);
  EXPECT_EQ(Text(P.Name), "DetailedBreakout");
  EXPECT_EQ(P.GetType(), PagePlugin::GetPluginType());
  EXPECT_EQ(P.GetDataTable().GetNumElements(), 0);
  EXPECT_EQ(ChainedHashTableTestAccess::Size(P.GetDataTable()), 17);
  EXPECT_EQ(P.GetDominateKey(), 1);
  EXPECT_EQ(P.GetSecondaryKey(), 5);
  int Set = 0;
  KeyRec D;
  // Gives the record one element first; the length of 0 checked below then shows that the table's
  // empty default replaced it.
  D.AddToTail(HitRec());
  P.GetDataTable().GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(D.GetLength(), 0);
  EXPECT_EQ(DetailedBreakout::GetCurrentVersion(), 101u);
  EXPECT_STREQ(DetailedBreakout::GetPluginName(), "DetailedBreakout");
}

TEST(PageGlue, Factories) {
  Pages P;
  ASSERT_NE(P.Path, nullptr);
  ASSERT_NE(P.Detailed, nullptr);
  EXPECT_NE(dynamic_cast<PPPathBreakout *>(P.Path.get()), nullptr);
  EXPECT_NE(dynamic_cast<DetailedBreakout *>(P.Detailed.get()), nullptr);
  EXPECT_EQ(Text(P.Path->Name), "PathBreakout");
  EXPECT_EQ(Text(P.Detailed->Name), "DetailedBreakout");
  for (PagePlugin *Page : P.All()) {
    EXPECT_EQ(Page->GetType(), PagePlugin::GetPluginType());
    EXPECT_EQ(Page->NumAccesses, 0);
    EXPECT_EQ(Page->UpdateFreq, 0);
    EXPECT_EQ(Page->DefFilter.F, nullptr);
  }
  int Data = 0;
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the comma inside the template's angle brackets.
  EXPECT_EQ((PluginTemplate<PagePlugin, PPPathBreakout>::CreateInstanceData(&Data)), nullptr);
  EXPECT_EQ((PluginTemplate<PagePlugin, DetailedBreakout>::CreateInstanceData(nullptr)), nullptr);
  EXPECT_EQ((PluginTemplate<PagePlugin, PPPathBreakout>::GetPriority()), -1);
  // Linked in, the module registered both pages before the tests began, bound to its instances.
  EXPECT_EQ(&P.Path->Descriptor, PluginDesc::FindRegistered(String("PathBreakout")));
  EXPECT_EQ(&P.Detailed->Descriptor, PluginDesc::FindRegistered(String("DetailedBreakout")));
}

// Both pages are reset straight after construction, so this checks that a reset needs no records
// to work on. Resets after counting are among the counting cases of the path page's tests.
TEST(PageGlue, ResetEmptiesTheTables) {
  int CE = 0;
  PPPathBreakout P(CE);
  P.ResetState();
  EXPECT_EQ(P.GetCountTable().GetNumElements(), 0);
  DetailedBreakout D(CE);
  D.ResetState();
  EXPECT_EQ(D.GetDataTable().GetNumElements(), 0);
}

// --- Full name ----------------------------------------------------------------------------------

TEST(PageFullName, NoFilterSettingUsesTheDefaultFilter) {
  Pages P;
  for (PagePlugin *Page : P.All()) {
    Settings S;
    // An unrelated setting, so that the table is not empty; the count of 2 below is this one plus
    // the null "Filter" entry that the call adds.
    S.Set("Mode", "flat");
    Page->DefFilter.Paramstr = String("host=example.org");
    EXPECT_EQ(FullName(*Page, S.Params, 2), Text(Page->Name) + "2host=example.org");
    EXPECT_EQ(S.Params.InTable(CSString("Filter")), 1);
    EXPECT_EQ(S.Params.InTable(CSString("filter")), 1);
    EXPECT_EQ(S.Params.GetNumElements(), 2);
    // Reading through a const reference picks the const lookup, so the check itself cannot add an
    // entry and disturb the count compared afterwards.
    const VarTable &C = S.Params;
    EXPECT_EQ(C[CSString("Filter")], nullptr);
    // A second call finds the null entry and adds nothing.
    EXPECT_EQ(FullName(*Page, S.Params, 2), Text(Page->Name) + "2host=example.org");
    EXPECT_EQ(S.Params.GetNumElements(), 2);
    // The page itself is unchanged.
    EXPECT_EQ(Page->FullName.Length(), 0);
    EXPECT_EQ(Text(Page->DefFilter.Paramstr), "host=example.org");
  }
}

TEST(PageFullName, FilterSettingWinsEvenWhenEmpty) {
  Pages P;
  struct Case {
    const char *Key, *Value, *WantTail;
  } Cases[] = {
      {"Filter", "url=/docs", "url=/docs"},
      {"FILTER", "status=404", "status=404"}, // keys are case-blind
      {"Filter", "", ""},
  };
  for (PagePlugin *Page : P.All())
    for (const Case &C : Cases) {
      Settings S;
      S.Set(C.Key, C.Value);
      // This text must not appear in any of the names: a setting that is present but empty still
      // counts as given, and the name then ends after the frequency.
      Page->DefFilter.Paramstr = String("default-text");
      EXPECT_EQ(FullName(*Page, S.Params, 1), Text(Page->Name) + "1" + C.WantTail)
          << C.Key << "=" << C.Value;
      // The key was found in whichever case it was written, so no second entry was added, unlike
      // the call with no filter setting at all.
      EXPECT_EQ(S.Params.GetNumElements(), 1);
    }
}

TEST(PageFullName, UpdateFrequencies) {
  Pages P;
  PagePlugin &Path = *P.All()[0];
  PagePlugin &Detailed = *P.All()[1];
  struct Case {
    PagePlugin *Page;
    int Freq;
    const char *Want;
  } Cases[] = {
      {&Path, 0, "PathBreakout0"},         {&Path, -1, "PathBreakout-1"},
      {&Path, 7, "PathBreakout7"},         {&Path, 1234, "PathBreakout1234"},
      {&Detailed, 0, "DetailedBreakout0"}, {&Detailed, -1, "DetailedBreakout-1"},
      {&Detailed, 7, "DetailedBreakout7"},
  };
  for (const Case &C : Cases) {
    // A fresh table for each row, because every call without a filter setting leaves a null
    // "Filter" entry behind. The default filter text is empty here, so the names end with the
    // number, sign included.
    Settings S;
    EXPECT_EQ(FullName(*C.Page, S.Params, C.Freq), C.Want);
  }
}

TEST(PageFullName, DefaultFilterObjectGivesItsText) {
  Pages P;
  Filter F(String("referrer=search"));
  for (PagePlugin *Page : P.All()) {
    Settings S;
    Page->DefFilter.Paramstr = String("ignored when a filter is set");
    Page->DefFilter.F = &F;
    EXPECT_EQ(FullName(*Page, S.Params, 5), Text(Page->Name) + "5referrer=search");
    // Clearing the pointer brings the default text back into the name. It also has to happen
    // before the test ends, since F is declared after P and is destroyed first.
    Page->DefFilter.F = nullptr;
    EXPECT_EQ(FullName(*Page, S.Params, 5), Text(Page->Name) + "5ignored when a filter is set");
  }
}

// --- Host helpers -------------------------------------------------------------------------------

TEST(PageGlue, ValidateNameReplacesUnsafeCharacters) {
  // Letters, digits, dot, underscore and hyphen stay; each other byte becomes one underscore and
  // adds one to the returned count. "PathBreakout0host=a/b c" loses "=", "/" and the space, which
  // makes 3. The accented letter is two bytes in UTF-8 and so counts as 2.
  struct Case {
    const char *In, *Want;
    int Replaced;
  } Cases[] = {
      {"PathBreakout7", "PathBreakout7", 0},
      {"Az09._-", "Az09._-", 0},
      {"PathBreakout0host=a/b c", "PathBreakout0host_a_b_c", 3},
      {"../etc/passwd", ".._etc_passwd", 2},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i", 8},
      {"caf\xc3\xa9", "caf__", 2},
      {"", "", 0},
  };
  Pages P;
  for (const Case &C : Cases) {
    String Name(C.In);
    String Original(Name);
    EXPECT_EQ(P.All()[0]->ValidateName(Name), C.Replaced) << C.In;
    EXPECT_EQ(Text(Name), C.Want) << C.In;
    EXPECT_EQ(Text(Original), C.In); // a shared copy keeps its characters
  }
  // The length is passed because construction from a plain C string would end at the NUL, and the
  // test is about that byte being replaced too.
  String WithNul("a\0b", 3);
  EXPECT_EQ(P.All()[1]->ValidateName(WithNul), 1);
  EXPECT_EQ(Text(WithNul), "a_b");
}

TEST(PageGlue, VTExpIsTrue) {
  // Only the whole words 1, true, yes and on count as true here, in any case. Surrounding blanks,
  // a prefix such as "y", a longer word such as "truely" or another number such as 2 give 0.
  struct Case {
    const char *Value;
    int Want;
  } Cases[] = {
      {"1", 1}, {"true", 1}, {"YES", 1}, {"On", 1},   {"TRUE", 1}, {"0", 0}, {"no", 0},
      {"", 0},  {"off", 0},  {"2", 0},   {" yes", 0}, {"yes ", 0}, {"y", 0}, {"truely", 0},
  };
  for (const Case &C : Cases) {
    VTExp E{String(C.Value)};
    EXPECT_EQ(VTExp::IsTrue(&E), C.Want) << '"' << C.Value << '"';
    // The case-blind comparison must not change the stored text.
    EXPECT_EQ(Text(E.GetStringValue()), C.Value);
  }
  // A null value reads as false, so a setting that the table answers with its null default is off.
  EXPECT_EQ(VTExp::IsTrue(nullptr), 0);
}

} // namespace
