// Tests of the host's state stream and date: byte layout, round trips, texts written once, the
// sticky failed state on bad input, and the date's wall-time formatting.
#include "BString.h"
#include "Date.h"
#include "Serialize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define BREAKOUT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREAKOUT_TEST_ASAN 1
#endif
#endif

#ifdef BREAKOUT_TEST_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*MallocHook)(const volatile void *,
                                                                            size_t),
                                                         void (*FreeHook)(const volatile void *));
#endif

namespace {

std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

std::string Bytes(std::initializer_list<int> B) {
  std::string Out;
  for (int C : B)
    Out += static_cast<char>(C);
  return Out;
}

// --- Ints ---------------------------------------------------------------------------------------

TEST(Serialize, IntsAreLittleEndianFixedWidth) {
  struct Case {
    int V;
    std::string Want;
  } Cases[] = {
      {0, Bytes({0, 0, 0, 0})},
      {1, Bytes({1, 0, 0, 0})},
      {-2, Bytes({0xfe, 0xff, 0xff, 0xff})},
      {0x01020304, Bytes({4, 3, 2, 1})},
      {INT_MIN, Bytes({0, 0, 0, 0x80})},
  };
  for (const Case &C : Cases) {
    Serialize W;
    W << C.V;
    EXPECT_EQ(W.Bytes(), C.Want) << C.V;
  }
  Serialize U;
  U << 0xA1B2C3D4u;
  EXPECT_EQ(U.Bytes(), Bytes({0xd4, 0xc3, 0xb2, 0xa1}));
  Serialize L;
  L.WriteInt64(0x0102030405060708LL);
  EXPECT_EQ(L.Bytes(), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(Serialize, IntsRoundTrip) {
  const int Ints[] = {0, 1, -1, 100, INT_MAX, INT_MIN};
  const unsigned Unsigneds[] = {0u, 101u, 0x80000000u, UINT_MAX};
  const long long Longs[] = {0, -1, 1LL << 40, LLONG_MAX, LLONG_MIN};
  Serialize W;
  for (int V : Ints)
    W << V;
  for (unsigned V : Unsigneds)
    W << V;
  for (long long V : Longs)
    W.WriteInt64(V);
  EXPECT_EQ(W.Bytes().size(), 6 * 4 + 4 * 4 + 5 * 8u);

  Serialize R(W.TakeBytes());
  EXPECT_EQ(W.Bytes().size(), 0u);
  for (int V : Ints) {
    int Got = 12345;
    R >> Got;
    EXPECT_EQ(Got, V);
  }
  for (unsigned V : Unsigneds) {
    unsigned Got = 12345;
    R >> Got;
    EXPECT_EQ(Got, V);
  }
  for (long long V : Longs)
    EXPECT_EQ(R.ReadInt64(), V);
  EXPECT_EQ(R.Good(), 1);
  EXPECT_EQ(R.Remaining(), 0u);
}

// --- Texts --------------------------------------------------------------------------------------

TEST(Serialize, TextsRoundTrip) {
  const String Texts[] = {String("hello"), String(),        String("a\0b\0", 4),
                          String("/"),     String("hello"), String("\xff\x01 bytes")};
  Serialize W;
  for (const String &T : Texts)
    W << T;
  W << 77;
  Serialize R(W.Bytes());
  for (const String &T : Texts) {
    String Got("something else");
    R >> Got;
    EXPECT_EQ(Got.Compare(T), 0) << Text(T);
    EXPECT_EQ(Got.Length(), T.Length());
  }
  int Tail = 0;
  R >> Tail;
  EXPECT_EQ(Tail, 77);
  EXPECT_EQ(R.Good(), 1);
  EXPECT_EQ(R.Remaining(), 0u);
}

TEST(Serialize, RepeatedTextsAreBackReferences) {
  String A("repeated");
  String SameChunk(A);
  String SameText("repeated"); // another chunk, same characters
  Serialize W;
  W << A << SameChunk << SameText << String("other") << A;
  // The first "repeated" and "other" in full, the three repeats as four-byte references.
  EXPECT_EQ(W.Bytes().size(), (4 + 8) + 4 + 4 + (4 + 5) + 4u);
  EXPECT_EQ(W.Bytes().substr(12, 4), Bytes({0xff, 0xff, 0xff, 0xff})); // -1: the first text

  Serialize R(W.Bytes());
  String Got[5];
  for (String &G : Got)
    R >> G;
  EXPECT_EQ(R.Good(), 1);
  EXPECT_EQ(Text(Got[0]), "repeated");
  EXPECT_EQ(Text(Got[3]), "other");
  // Read back, the repeats share one chunk.
  EXPECT_EQ((const char *)Got[0], (const char *)Got[1]);
  EXPECT_EQ((const char *)Got[0], (const char *)Got[2]);
  EXPECT_EQ((const char *)Got[0], (const char *)Got[4]);
}

TEST(Serialize, ManyTextsWrittenTwice) {
  // More distinct texts than the writer caches by address: every repeat is still found.
  const int N = 40000;
  std::vector<String> Texts;
  for (int i = 0; i < N; ++i)
    Texts.push_back(String(("/path/" + std::to_string(i * 31)).c_str()));
  Serialize W;
  for (const String &T : Texts)
    W << T;
  size_t FirstPass = W.Bytes().size();
  for (int i = N - 1; i >= 0; --i) {
    String Copy(Texts[i]);
    Copy += String(); // still the same chunk
    W << Copy;
  }
  EXPECT_EQ(W.Bytes().size() - FirstPass, 4u * N);
  Serialize R(W.Bytes());
  String Got;
  for (int i = 0; i < N; ++i) {
    R >> Got;
    ASSERT_EQ(Got.Compare(Texts[i]), 0) << i;
  }
  for (int i = N - 1; i >= 0; --i) {
    R >> Got;
    ASSERT_EQ(Got.Compare(Texts[i]), 0) << i;
  }
  EXPECT_EQ(R.Good(), 1);
}

TEST(Serialize, ChangedTextIsWrittenAnew) {
  String A("abc");
  Serialize W;
  W << A;
  A[0] = 'x'; // the stream holds the old chunk, so this write copies
  W << A;
  Serialize R(W.Bytes());
  String X, Y;
  R >> X >> Y;
  EXPECT_EQ(Text(X), "abc");
  EXPECT_EQ(Text(Y), "xbc");
}

TEST(Serialize, ASinkGetsEveryByteOnceAndTheStreamKeepsNoneOfThem) {
  // Ints and texts, each text written again far from where it was first written: a stream that
  // hands its bytes on as they are made gives exactly the bytes of one that keeps them, whatever
  // the size of the pieces and wherever the sink was set.
  Serialize Whole;
  auto WriteAll = [](Serialize &W, int From, int To) {
    for (int I = From; I < To; ++I) {
      W << I << String(("/dir" + std::to_string(I % 50) + "/page" + std::to_string(I % 700)).c_str());
      W.WriteInt64(-1LL * I);
      W << String(I % 3 ? "ref" : "");
    }
  };
  WriteAll(Whole, 0, 3000);
  const std::string Want = Whole.Bytes();
  struct Case {
    size_t Every;
    int SetAt; ///< Records written before the sink is set.
  } Cases[] = {{1, 0}, {7, 0}, {4096, 0}, {1 << 20, 0}, {100, 1500}, {1, 2999}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Every) + " from " + std::to_string(C.SetAt));
    Serialize W;
    WriteAll(W, 0, C.SetAt);
    EXPECT_EQ(W.Bytes().size(), W.Written()); // kept until the sink is set
    struct Into {
      std::string Bytes;
      std::vector<size_t> Pieces;
    } To;
    W.SetSink(
        [](void *T, const char *P, size_t N) {
          static_cast<Into *>(T)->Bytes.append(P, N);
          static_cast<Into *>(T)->Pieces.push_back(N);
        },
        &To, C.Every);
    WriteAll(W, C.SetAt, 3000);
    EXPECT_LT(W.Bytes().size(), C.Every) << "the stream keeps what it handed over";
    EXPECT_EQ(W.Written(), Want.size());
    EXPECT_TRUE(W.TakeBytes().empty());
    for (size_t K = 0; K + 1 < To.Pieces.size(); ++K)
      ASSERT_GE(To.Pieces[K], C.Every) << "piece " << K;
    EXPECT_TRUE(To.Bytes == Want);
  }
}

// --- Bad input ----------------------------------------------------------------------------------

TEST(Serialize, ReadPastTheEndFailsAndSticks) {
  Serialize R(Bytes({1, 0, 0, 0, 9, 9}));
  int A = -1, B = -1, C = -1;
  R >> A;
  EXPECT_EQ(A, 1);
  EXPECT_EQ(R.Good(), 1);
  EXPECT_EQ(R.ReadInt64(), 0); // only two bytes left
  EXPECT_EQ(R.Good(), 0);
  R >> B; // would fit no more than the int64 did: the failure sticks anyway
  EXPECT_EQ(B, 0);
  unsigned U = 5;
  R >> U;
  EXPECT_EQ(U, 0u);
  String S("kept?");
  R >> S;
  EXPECT_EQ(S.Length(), 0);
  R >> C;
  EXPECT_EQ(C, 0);
  EXPECT_EQ(R.Good(), 0);
}

TEST(Serialize, StickyEvenWhenBytesRemain) {
  Serialize R(Bytes({0xff, 0xff, 0xff, 0xff, 5, 0, 0, 0}));
  String S = R.ReadText(); // -1 before any text was read
  EXPECT_EQ(S.Length(), 0);
  EXPECT_EQ(R.Good(), 0);
  int V = -1;
  R >> V;
  EXPECT_EQ(V, 0);
}

TEST(Serialize, BadTextTags) {
  struct Case {
    const char *What;
    std::string In;
  } Cases[] = {
      {"-1 with no earlier text", Bytes({0xff, 0xff, 0xff, 0xff})},
      {"INT_MIN", Bytes({0, 0, 0, 0x80})},
      {"-2 after one text", Bytes({1, 0, 0, 0, 'a', 0xfe, 0xff, 0xff, 0xff})},
      {"length beyond the end", Bytes({5, 0, 0, 0, 'a', 'b'})},
      {"truncated length", Bytes({5, 0})},
  };
  for (const Case &C : Cases) {
    Serialize R(C.In);
    String Last("unchanged");
    while (R.Good() && R.Remaining() > 0)
      R >> Last;
    EXPECT_EQ(R.Good(), 0) << C.What;
    EXPECT_EQ(Last.Length(), 0) << C.What;
  }
  // A back-reference to a text that was read is fine.
  Serialize Ok(Bytes({1, 0, 0, 0, 'a', 0xff, 0xff, 0xff, 0xff}));
  String X = Ok.ReadText(), Y = Ok.ReadText();
  EXPECT_EQ(Ok.Good(), 1);
  EXPECT_EQ(Text(Y), "a");
}

#ifdef BREAKOUT_TEST_ASAN
size_t LargestMalloc = 0;
void NoteMalloc(const volatile void *, size_t Size) {
  if (Size > LargestMalloc)
    LargestMalloc = Size;
}
void NoteFree(const volatile void *) {}
#endif

#ifndef BREAKOUT_TEST_ASAN
// Leaves the process 256 MiB of address space beyond what it uses, reads one text from \p In and
// exits 0 when the read failed cleanly. An allocation of the claimed size would throw instead.
void ReadClaimWithLittleAddressSpace(const std::string &In) {
  long Pages = 0;
  std::ifstream Statm("/proc/self/statm");
  Statm >> Pages;
  rlim_t Size = static_cast<rlim_t>(Pages) * 4096 + (rlim_t(256) << 20);
  rlimit Limit = {Size, Size};
  setrlimit(RLIMIT_AS, &Limit);
  Serialize R(In);
  String S = R.ReadText();
  std::exit(R.Good() == 0 && S.Length() == 0 ? 0 : 1);
}
#endif

// A four-byte stream that claims 2^31-1 bytes of text fails without asking for that memory.
TEST(Serialize, HugeLengthFailsWithoutAllocating) {
  const std::string Claim = Bytes({0xff, 0xff, 0xff, 0x7f});
#ifdef BREAKOUT_TEST_ASAN
  LargestMalloc = 0;
  ASSERT_EQ(__sanitizer_install_malloc_and_free_hooks(NoteMalloc, NoteFree), 1);
  Serialize R(Claim);
  String S = R.ReadText();
  EXPECT_EQ(R.Good(), 0);
  EXPECT_EQ(S.Length(), 0);
  EXPECT_LT(LargestMalloc, 1u << 20);
#else
  // In a child with little address space to spare, an attempt to allocate the claimed size
  // would fail and end the child abnormally.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReadClaimWithLittleAddressSpace(Claim), ::testing::ExitedWithCode(0), "");
#endif
}

// --- Dates --------------------------------------------------------------------------------------

TEST(Date, SaveRestoreEqual) {
  const Date Dates[] = {Date(),
                        Date(0, 0),
                        Date(1700000000, -420),
                        Date(1700000000, 330),
                        Date(-1, 0),
                        Date(-30627460800LL, 60),
                        Date(4102444800LL, 1440),
                        Date(4102444800LL, -1440)};
  Serialize W;
  for (const Date &D : Dates)
    W << D;
  Serialize R(W.Bytes());
  for (const Date &D : Dates) {
    Date Got(12345, 60);
    R >> Got;
    EXPECT_EQ(Got.Compare(D), 0);
    EXPECT_EQ(Got.GetEpochSeconds(), D.GetEpochSeconds());
    EXPECT_EQ(Got.GetOffsetMinutes(), D.GetOffsetMinutes());
  }
  EXPECT_EQ(R.Good(), 1);
  Date Failed(99, 99);
  R >> Failed; // past the end: the epoch
  EXPECT_EQ(Failed.GetEpochSeconds(), 0);
  EXPECT_EQ(Failed.GetOffsetMinutes(), 0);
}

TEST(Date, RestoreOfAnyBitsGivesAUsableDate) {
  const std::string Patterns[] = {
      std::string(8, '\xff'),
      Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
      Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}),
      Bytes({0xff, 0x07, 0, 0, 0, 0, 0, 0}),
  };
  for (const std::string &P : Patterns) {
    Serialize R(P);
    Date D;
    R >> D;
    EXPECT_GE(D.GetOffsetMinutes(), -1440);
    EXPECT_LE(D.GetOffsetMinutes(), 1440);
    String Out;
    D.strftime(Out, "%r %m/%d/%Y");
    D.strftime(Out, "%Y-%m-%d %H:%M:%S %a %j");
    std::ostringstream O;
    D.print(O);
    EXPECT_FALSE(O.str().empty());
  }
}

TEST(Date, strftimeAtOffsets) {
  struct Case {
    long long Seconds;
    int Offset;
    const char *Format, *Want;
  } Cases[] = {
      {1700000000, 0, "%r", "10:13:20 PM"},
      {1700000000, 0, "%r %m/%d/%Y", "10:13:20 PM 11/14/2023"},
      {1700000000, 0, "%Y-%m-%d %H:%M", "2023-11-14 22:13"},
      {1700000000, -420, "%r", "03:13:20 PM"},
      {1700000000, -420, "%r %m/%d/%Y", "03:13:20 PM 11/14/2023"},
      {1700000000, -420, "%Y-%m-%d %H:%M", "2023-11-14 15:13"},
      {1700000000, 330, "%r", "03:43:20 AM"},
      {1700000000, 330, "%r %m/%d/%Y", "03:43:20 AM 11/15/2023"},
      {1700000000, 330, "%Y-%m-%d %H:%M", "2023-11-15 03:43"},
      {1700000000, 330, "%a %j", "Wed 319"},
      {1700000000, -420, "%a %b %j", "Tue Nov 318"},
      {1700000000, -420, "%z", "-0700"},
      {1700000000, 330, "%z", "+0530"},
      {0, 0, "%r %m/%d/%Y", "12:00:00 AM 01/01/1970"},
      {43200, 0, "%r", "12:00:00 PM"},
      {-1, 0, "%r %m/%d/%Y", "11:59:59 PM 12/31/1969"},
      {951782400, 0, "%Y-%m-%d %a %j", "2000-02-29 Tue 060"},
      {-30000000000LL, 0, "%r %m/%d/%Y", "06:40:00 PM 05/04/1019"},
      {1700000000, 0, "", ""},
  };
  for (const Case &C : Cases) {
    String Out("old");
    Date(C.Seconds, C.Offset).strftime(Out, C.Format);
    EXPECT_EQ(Text(Out), C.Want) << C.Seconds << " " << C.Offset << " \"" << C.Format << '"';
  }
}

// The direct paths of "%r" and "%r %m/%d/%Y" write what the C library writes.
TEST(Date, FastFormatsMatchTheGeneralOne) {
  const long long Seconds[] = {0,  1,         43199,          43200,      1700000000,
                               -1, 951782400, -30627460800LL, 4102444799, 253402300799};
  for (long long S : Seconds)
    for (int Offset : {0, -420, 330, 1440, -1440}) {
      Date D(S, Offset);
      String Fast, General;
      D.strftime(Fast, "%r %m/%d/%Y");
      D.strftime(General, "%I:%M:%S %p %m/%d/%Y");
      EXPECT_EQ(Text(Fast), Text(General)) << S << " " << Offset;
      D.strftime(Fast, "%r");
      D.strftime(General, "%I:%M:%S %p");
      EXPECT_EQ(Text(Fast), Text(General)) << S << " " << Offset;
    }
}

TEST(Date, LongFormatIsNotCut) {
  std::string Format;
  for (int i = 0; i < 100; ++i)
    Format += "%Y-%m-%d ";
  String Out;
  Date(1700000000, 0).strftime(Out, Format.c_str());
  std::string Want;
  for (int i = 0; i < 100; ++i)
    Want += "2023-11-14 ";
  EXPECT_EQ(Text(Out), Want);
}

TEST(Date, Print) {
  struct Case {
    long long Seconds;
    int Offset;
    const char *Want;
  } Cases[] = {
      {1700000000, -420, "14/Nov/2023:15:13:20 -0700"},
      {1700000000, 330, "15/Nov/2023:03:43:20 +0530"},
      {1700000000, 0, "14/Nov/2023:22:13:20 +0000"},
      {0, 0, "01/Jan/1970:00:00:00 +0000"},
      {-1, -30, "31/Dec/1969:23:29:59 -0030"},
  };
  for (const Case &C : Cases) {
    std::ostringstream O;
    O << Date(C.Seconds, C.Offset);
    EXPECT_EQ(O.str(), C.Want);
  }
}

TEST(Date, OrdersByInstantThenOffset) {
  EXPECT_EQ(Date(10, 0).Compare(Date(11, 0)), -1);
  EXPECT_EQ(Date(11, 0).Compare(Date(10, 600)), 1);
  EXPECT_EQ(Date(10, -60).Compare(Date(10, 60)), -1);
  EXPECT_EQ(Date(10, 60).Compare(Date(10, 60)), 0);
  Date A(5, 5);
  Date B(A);
  Date C;
  C = A;
  EXPECT_EQ(B.Compare(A), 0);
  EXPECT_EQ(C.Compare(A), 0);
}

TEST(Serialize, TextsAreNumberedByContentWhateverTheirChunks) {
  // Many texts, each written several times through copies of one chunk and through chunks of
  // their own with the same characters: the bytes are those of the plain rule, a text's length
  // and bytes the first time and -(its number + 1) after that.
  std::string Want;
  auto Int = [&](int V) {
    for (int I = 0; I < 4; ++I)
      Want += char(uint32_t(V) >> (8 * I));
  };
  std::vector<std::string> Order; // texts by number
  Serialize W;
  std::vector<String> Shared(3001); // one chunk per text, made on first use
  for (int Round = 0; Round < 3; ++Round)
    for (int I = 0; I < 5000; ++I) {
      const size_t Key = size_t(I) * 7 % Shared.size();
      const std::string T = I % 97 == 0 ? "" : "/text/" + std::to_string(Key);
      const String Own(T.data(), int(T.size()));
      if (Shared[Key].Length() == 0)
        Shared[Key] = Own;
      const String S = (I + Round) % 3 == 0 || T.empty() ? Own : Shared[Key];
      W << S;
      if (T.empty()) {
        Int(0);
        continue;
      }
      size_t N = 0;
      while (N < Order.size() && Order[N] != T)
        ++N;
      if (N < Order.size()) {
        Int(-int(N) - 1);
      } else {
        Order.push_back(T);
        Int(int(T.size()));
        Want += T;
      }
    }
  EXPECT_TRUE(W.Bytes() == Want);
  Serialize R(W.TakeBytes());
  String Got;
  for (int I = 0; I < 15000; ++I)
    R >> Got;
  EXPECT_EQ(R.Good(), 1);
  EXPECT_EQ(R.Remaining(), 0u);
}

} // namespace
