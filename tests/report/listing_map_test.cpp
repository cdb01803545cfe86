// Tests of the map of clients to their listings: any bytes in a client text come back as they
// went in, and a map that is damaged, cut short or points outside its folder is refused.
#include "report/ListingMap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using breakout::ClientState;
using breakout::ListingEntry;
using breakout::ListingHead;

// Puts a whole map together in the order the format needs: head, one record per entry, then the
// end with the count of entries.
std::string MapOf(const ListingHead &Head, const std::vector<ListingEntry> &Entries) {
  std::ostringstream O;
  breakout::WriteListingHead(O, Head);
  for (const ListingEntry &E : Entries)
    breakout::WriteListingEntry(O, E.Client, E.State, E.Listing);
  breakout::WriteListingEnd(O, Entries.size());
  return O.str();
}

// Collects the entries through the reader's callback, which accepts each one by returning true.
// Got is emptied first, so nothing from an earlier call can remain.
bool Read(const std::string &Bytes, ListingHead &Head, std::vector<ListingEntry> &Got,
          std::string &Error) {
  Got.clear();
  return breakout::ReadListingMap(
      Bytes, Head,
      [&Got](ListingEntry &&E, std::string &) {
        Got.push_back(std::move(E));
        return true;
      },
      Error);
}

// First lies inside Folder, and Lines and Accesses differ, so that a mix-up of the two would show.
ListingHead Head() {
  ListingHead H;
  H.Folder = "DetailedBreakout0-3";
  H.First = "DetailedBreakout0-3/part-0001.html";
  H.Lines = 12345;
  H.Accesses = 12000;
  return H;
}

// Pairs each awkward text with a state, four steps to a round: two Drawn, one Cut, one NotChosen.
// Drawn has a link and no note, Cut has both, NotChosen has a note and no link.
std::vector<ListingEntry> HostileEntries() {
  std::vector<ListingEntry> E;
  // Among these are separators of the format itself, a text that looks like a client record, bytes
  // that are not UTF-8, and an empty text. The one with a NUL needs its length of 6 spelled out,
  // since a plain literal would end at the NUL.
  const std::string Texts[] = {"a\"b", "<script>x</script>", "q&amp;r", "caf\xc3\xa9",
                               "\xff\xfe\x80", "line\nbreak", "1:2 3", std::string("nul\0in", 6),
                               "client 3:abc drawn 0: 0:", std::string(5000, 'x'), ""};
  int I = 0;
  for (const std::string &T : Texts) {
    ListingEntry X;
    X.Client = T;
    X.State = I % 4 == 3 ? ClientState::NotChosen : I % 4 == 2 ? ClientState::Cut : ClientState::Drawn;
    // The raw text goes into the link as well, so that field has to carry any bytes too. The part
    // number stays one digit: entry 9 wraps round to part 1.
    if (X.State != ClientState::NotChosen)
      X.Listing.Href = "DetailedBreakout0-3/part-000" + std::to_string(I % 9 + 1) + ".html#" + T;
    if (X.State != ClientState::Drawn)
      X.Listing.Note = "a note with \"quotes\" & <marks> " + std::to_string(I);
    E.push_back(X);
    ++I;
  }
  return E;
}

TEST(ListingMap, AnyBytesInAClientTextRoundTrip) {
  const auto Entries = HostileEntries();
  const std::string Bytes = MapOf(Head(), Entries);
  ListingHead H;
  std::vector<ListingEntry> Got;
  std::string Error;
  ASSERT_TRUE(Read(Bytes, H, Got, Error)) << Error;
  EXPECT_EQ(H.Folder, Head().Folder);
  EXPECT_EQ(H.First, Head().First);
  EXPECT_EQ(H.Lines, 12345u);
  EXPECT_EQ(H.Accesses, 12000u);
  ASSERT_EQ(Got.size(), Entries.size());
  for (size_t I = 0; I < Got.size(); ++I) {
    // Comparing inside EXPECT_TRUE reports the index alone, not 5000 raw bytes.
    EXPECT_TRUE(Got[I].Client == Entries[I].Client) << I;
    EXPECT_TRUE(Got[I].State == Entries[I].State) << I;
    EXPECT_TRUE(Got[I].Listing.Href == Entries[I].Listing.Href) << I;
    EXPECT_TRUE(Got[I].Listing.Note == Entries[I].Listing.Note) << I;
  }
  // The format as the README gives it.
  std::vector<ListingEntry> One(1);
  // Each text is preceded by its length in bytes, which is why the quote needs no escape: a"b is 3
  // bytes. The link is 34 bytes of path plus 6 of fragment, so 40, and the empty note is written
  // as 0:. State is left at its default, which is written as drawn.
  One[0].Client = "a\"b";
  One[0].Listing.Href = "DetailedBreakout0-3/part-0001.html#a%22b";
  EXPECT_EQ(MapOf(Head(), One), "breakout client listings 1\n"
                                "folder 19:DetailedBreakout0-3\n"
                                "first 34:DetailedBreakout0-3/part-0001.html\n"
                                "figures 12345 12000\n"
                                "client 3:a\"b drawn 40:DetailedBreakout0-3/part-0001.html#a%22b 0:\n"
                                "end 1\n");
}

TEST(ListingMap, EveryFileCutShortIsRefused) {
  const std::string Bytes = MapOf(Head(), HostileEntries());
  // N runs from the empty file to one byte short of the whole, so losing just the final newline
  // must be refused as well.
  for (size_t N = 0; N < Bytes.size(); ++N) {
    ListingHead H;
    std::vector<ListingEntry> Got;
    std::string Error;
    ASSERT_FALSE(Read(Bytes.substr(0, N), H, Got, Error)) << N;
    EXPECT_FALSE(Error.empty());
  }
}

TEST(ListingMap, RefusesMapsThatPointElsewhereOrAreDamaged) {
  // First follows the given folder, so that a case differs from a good map in its folder name or
  // its link and not by a mismatch between the two.
  auto WithFolder = [](const std::string &Folder, const std::string &Href) {
    ListingHead H = Head();
    H.Folder = Folder;
    H.First = Folder + "/part-0001.html";
    std::vector<ListingEntry> E(1);
    E[0].Client = "c";
    E[0].Listing.Href = Href;
    return MapOf(H, E);
  };
  std::string Good = MapOf(Head(), HostileEntries());
  std::string BadCount = Good;
  // With eleven entries the count has two digits, so 99 replaces it without moving other bytes.
  // The search runs from the back because client texts could hold the same word.
  BadCount.replace(BadCount.rfind("end ") + 4, 2, "99");
  std::string BadState = Good;
  // The first match is in the first client's record, and the new word has the same length, so the
  // state is all that changes.
  BadState.replace(BadState.find(" drawn "), 7, " drown ");
  // The expected errors fix the numbering too: the first client is record 4, and after eleven
  // clients the end is record 15. The link into Dx shows that sharing the first letters of folder
  // D is not enough, and the empty link fails because a drawn client needs one.
  struct Case {
    std::string Bytes, Error;
  } Cases[] = {
      {"something else\n", "not a map of client listings of this program's"},
      {WithFolder("..", "../x"), "the folder .. is not one plain name in the report folder"},
      {WithFolder("a/b", "a/b/x"), "the folder a/b is not one plain name in the report folder"},
      {WithFolder("images", "images/x"), "the folder images is not one plain name in the report folder"},
      {WithFolder(".hidden", ".hidden/x"), "the folder .hidden is not one plain name in the report folder"},
      {WithFolder("D", "../../etc/passwd"), "record 4: a listing outside the folder"},
      {WithFolder("D", "Dx/part.html"), "record 4: a listing outside the folder"},
      {WithFolder("D", ""), "record 4: a listing that does not match its client's state"},
      {BadCount, "record 15: the end counts other clients than the file holds"},
      {BadState, "record 4: a damaged client line"},
      {Good + "x", "record 15: a damaged end"},
  };
  for (const Case &C : Cases) {
    ListingHead H;
    std::vector<ListingEntry> Got;
    std::string Error;
    EXPECT_FALSE(Read(C.Bytes, H, Got, Error));
    EXPECT_EQ(Error, C.Error);
  }
}

} // namespace
