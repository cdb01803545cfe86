// HostFigures: what the host counts itself while it reads: per client, per URL, per hour, totals.
#ifndef BREAKOUT_APP_HOSTFIGURES_H
#define BREAKOUT_APP_HOSTFIGURES_H

#include "pages/TrafficFigures.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace breakout {

struct AccessFields;

/// One access as the figures see it. Texts are views that need live only for the Add call.
struct HostAccess {
  std::string_view Client; ///< Field 1, the client host, as the pages get it.
  std::string_view URL;    ///< Field 5, the URL, as the pages get it.
  int Status = 0;          ///< The status code; 0 when the log's text is not a number.
  uint64_t Bytes = 0;      ///< The byte count as logged ("-" is 0).
  long long EpochSeconds = 0;
  int OffsetMinutes = 0;
  /// HashTextBytes of Client and of URL when the caller has them (the reader computes them
  /// ahead, on its own threads); 0 lets Add compute them.
  uint64_t ClientHash = 0, URLHash = 0;
  std::string_view Referrer, Agent; ///< Fields 8 and 9 ("-" or empty: none).
  std::string_view Method, Protocol; ///< Of the request line.
  uint64_t ReferrerHash = 0, AgentHash = 0; ///< As ClientHash, for Referrer and Agent.
};

/// The figures of one client.
struct ClientFigures {
  std::string Text;
  uint64_t Hits = 0, Bytes = 0, Status4xx = 0, Status5xx = 0;
  long long FirstSeconds = 0, LastSeconds = 0; ///< Earliest and latest access.
  int FirstOffset = 0, LastOffset = 0;         ///< The UTC offsets those two were logged with.
  bool InThisRun = false; ///< Seen since the figures were made or loaded (not saved).
  /// The accesses by status code, exactly: the first StatusSlots codes in place (code 0: a
  /// free slot), any further ones in MoreStatus (allocated only for a client answered with more
  /// distinct codes than that). Counts stop at 2^32 - 1. Figures loaded from a state of the
  /// earlier layout, which kept none, count only the accesses added since (StatusCounted()).
  static constexpr int StatusSlots = 4;
  static constexpr int NoStatus = 65535; ///< The code of a status that was no number.
  uint16_t StatusCode[StatusSlots] = {};
  uint32_t StatusHits[StatusSlots] = {};
  std::vector<std::pair<uint16_t, uint32_t>> MoreStatus;
  /// Counts \p N more accesses answered \p Code (0 or past 65535: NoStatus).
  void CountStatus(int Code, uint64_t N = 1);
  /// Calls \p Visit(code, count) for every code counted, in the order they are kept.
  template <typename F> void ForEachStatus(F Visit) const {
    for (int K = 0; K < StatusSlots && StatusCode[K]; ++K)
      Visit(int(StatusCode[K]), uint64_t(StatusHits[K]));
    for (const auto &P : MoreStatus)
      Visit(int(P.first), uint64_t(P.second));
  }
  /// Up to \p Most (code, count), most counted first, the lower code first on a tie; all for
  /// SIZE_MAX.
  std::vector<std::pair<int, uint64_t>> TopStatuses(size_t Most = 3) const;
  /// The accesses the codes count: Hits, but for figures from a state that kept no codes.
  uint64_t StatusCounted() const;
  /// The days of the log's clock it was seen on (days since 1970-01-01, ascending), counted
  /// since the figures kept them (see HostFigures::Uncounted).
  std::vector<int32_t> Days;
  /// Adds day \p Day to Days; constant time for the day seen last.
  void SeeDay(int32_t Day);
};

/// The figures of one URL.
struct URLFigures {
  std::string Text;
  uint64_t Hits = 0, NotFound = 0; ///< Accesses, and of them those answered 404.
  uint64_t Bytes = 0; ///< The bytes of those accesses (counted since version 3 of the blob).
};

/// The figures of one day of the log's clock.
struct DayFigures {
  long long Day = 0; ///< Days since 1970-01-01.
  uint64_t Accesses = 0, Bytes = 0;
  uint64_t Visitors = 0; ///< Distinct clients.
};

/// Totals of a set of accesses.
struct FigureTotals {
  uint64_t Lines = 0;     ///< Lines read, the skipped ones included.
  uint64_t LineBytes = 0; ///< Bytes of those lines as read (uncompressed, line ends included).
  uint64_t Accesses = 0;  ///< Lines that were accesses.
  uint64_t Clients = 0;   ///< Distinct clients.
  uint64_t Bytes = 0;     ///< Sum of the accesses' byte counts (wraps only past 2^64).
  /// Responses by class: [0] 1xx and anything that is not 2xx to 5xx, [1] 2xx ... [4] 5xx.
  uint64_t ByClass[5] = {};
  bool HaveDates = false;
  /// Earliest and latest access by the time of day as logged (each at its own offset): the
  /// days of the overview's chart run from the first's to the last's.
  long long FirstSeconds = 0, LastSeconds = 0;
  int FirstOffset = 0, LastOffset = 0;

  /// Adds \p O: counts summed (the clients too: the caller knows which are the same), the dates
  /// widened.
  void Merge(const FigureTotals &O);
};

/// HostFigures - the host's own counts over every access it reads, kept in memory in proportion
/// to the distinct clients, URLs and hours (texts are copied once each, on first sight). Add
/// costs a hash probe for the client, one for the URL and, when the hour changes, one for the
/// hour, and one each for the referrer, its site and the agent; it allocates only for a text, day
/// or hour not seen before (and for a client's fifth distinct status code). Not safe for
/// concurrent use, but for the three parts of Add on three threads (AddClient, AddURL,
/// AddTraffic).
///
/// Two sets of totals are kept: All() covers everything the figures hold (what a state brought
/// in and everything added since), ThisRun() only what was added since construction or Load.
class HostFigures {
public:
  HostFigures();
  ~HostFigures();
  HostFigures(const HostFigures &);
  HostFigures &operator=(const HostFigures &);
  HostFigures(HostFigures &&) noexcept;
  HostFigures &operator=(HostFigures &&) noexcept;

  /// Counts one access: AddClient, AddURL and AddTraffic.
  void Add(const HostAccess &A);
  /// The two halves of Add: AddClient counts the totals and the client, AddURL the URL and the
  /// hour. Each touches only figures of its own, so two threads may count the halves of the same
  /// accesses at the same time (each half in order, on one thread).
  void AddClient(const HostAccess &A);
  void AddURL(const HostAccess &A);
  /// The third part of Add, on figures of its own like the other two: the status codes,
  /// referrers, agents, methods and protocols (Traffic()).
  void AddTraffic(const HostAccess &A) { TrafficCounts.Add(A); }
  /// The same, for an access of a piece of accesses whose texts stay where they are, with a memo
  /// of that piece's texts (TrafficFigures::Add).
  void AddTraffic(const HostAccess &A, TrafficFigures::Memo &M) { TrafficCounts.Add(A, &M); }
  /// Asks for the memory that AddURL(A) will look at, a step at a time: \p Step 0 the index
  /// slot of the URL, 1 its entry (through the slot, asked for before), 2 the entry's text. A hint
  /// that changes nothing; AddURL's half.
  void PrefetchURL(const HostAccess &A, int Step) const;
  /// The access of \p F as Add(F) counts it.
  static HostAccess AccessOf(const AccessFields &F);
  /// Counts the access of \p F, whose status text is in its RetType field, with the byte count
  /// as logged; the method is F.Method.
  void Add(const AccessFields &F);
  /// Counts \p N lines read (accesses and skipped lines alike) of \p Bytes bytes in all (a
  /// figure of AddClient's half).
  void AddLines(uint64_t N, uint64_t Bytes = 0) {
    AllTotals.Lines += N;
    RunTotals.Lines += N;
    AllTotals.LineBytes += Bytes;
    RunTotals.LineBytes += Bytes;
  }

  /// Adds every figure of \p O to these (the totals of this run included), as if its accesses
  /// had been added here: what merging two states needs.
  void Merge(const HostFigures &O);

  /// Makes everything the figures hold count as this run's too (ThisRun() becomes All()): what
  /// a merge of states stands for, one run over all of their logs from no state.
  void CountAllAsThisRun();

  const FigureTotals &All() const { return AllTotals; }
  const FigureTotals &ThisRun() const { return RunTotals; }
  size_t NumClients() const { return Clients.size(); }
  size_t NumURLs() const { return URLs.size(); }
  /// Every client, in the order first seen (those of a loaded blob first, in its order).
  const std::vector<ClientFigures> &ClientList() const { return Clients; }
  /// Every URL, in the order first seen (those of a loaded blob first, in its order).
  const std::vector<URLFigures> &URLList() const { return URLs; }
  /// The client of text \p Text, or null.
  const ClientFigures *FindClient(std::string_view Text) const;
  /// Accesses per hour of the log's own wall time (the instant plus the logged offset), as
  /// (hours since 1970-01-01 00:00, count), ascending. A day's count is the sum of its 24 hours.
  std::vector<std::pair<long long, uint64_t>> Hours() const;
  /// Accesses, bytes and visitors per day of the log's clock, ascending; days without an access
  /// are left out.
  std::vector<DayFigures> Days() const;
  /// Accesses per hour of the day of the log's clock, 00:00 to 23:00, over every day.
  std::array<uint64_t, 24> HourOfDay() const;
  /// The status codes, referrers, agents, methods and protocols of every access.
  const TrafficFigures &Traffic() const { return TrafficCounts; }
  /// The accesses that the figures of a later layout do not cover: those loaded from a state
  /// of an earlier one, which kept no bytes per hour, days of clients or Traffic(). 0 for
  /// figures counted from the logs alone.
  uint64_t Uncounted() const { return UncountedAccesses; }
  /// The clients ordered by hits, most first (ties by text, in byte order).
  std::vector<const ClientFigures *> ClientsByHits() const;
  /// The first \p Most of them (all when fewer), ordered so, found without ordering the rest;
  /// many are ordered on up to \p Threads threads. The same whatever the threads.
  std::vector<const ClientFigures *> ClientsByHits(size_t Most, unsigned Threads = 1) const;
  /// The \p N URLs with the most hits (ties by text), and the \p N with the most 404 responses
  /// (only URLs that had one).
  std::vector<const URLFigures *> TopURLsByHits(size_t N) const;
  std::vector<const URLFigures *> TopURLsByNotFound(size_t N) const;

  /// The blob that Load reads back: version, totals, clients and URLs in the byte order of
  /// their texts, hours in time order; little-endian. The same figures give the same blob,
  /// whatever order their accesses were counted in.
  std::string Save() const;
  /// Replaces these figures with those of \p Blob. False with \p Error (a short reason) when the
  /// blob is damaged, cut short, too long or of a version this program does not know; the
  /// figures are then empty. Every length is checked against the bytes that remain before
  /// anything is allocated for it. ThisRun() starts from zero.
  bool Load(std::string_view Blob, std::string &Error);

  /// The version Save writes.
  /// 1: the layout without status codes, 2: without bytes per hour, the clients' days and
  /// Traffic(); both still read.
  static constexpr uint32_t Version = 3;
  /// The name of the state record these figures are kept under.
  static const char *RecordName() { return "HostFigures"; }

private:
  /// An open-addressing index from a text's hash to its entry in a vector.
  struct Index {
    std::vector<uint64_t> Hash;  ///< 0: free slot (a hash of 0 is stored as 1).
    std::vector<uint32_t> Entry; ///< Position in the vector of entries.
    size_t Used = 0;
    void Clear();
    void Grow();
  };
  template <class Vec>
  size_t FindOrAdd(Index &Ix, Vec &V, std::string_view Text, uint64_t H, bool &Added);
  template <class Vec>
  size_t Find(const Index &Ix, const Vec &V, std::string_view Text, uint64_t H) const;
  /// The position of hour \p Hour in HourList (and HourBytes), added when new.
  size_t HourAt(long long Hour);
  void Reset();

  // AddClient's half.
  FigureTotals AllTotals, RunTotals;
  std::vector<ClientFigures> Clients;
  Index ClientIx;
  // AddURL's half, on cache lines of its own, as the halves may be counted on two threads.
  alignas(64) std::vector<URLFigures> URLs;
  Index URLIx;
  std::vector<std::pair<long long, uint64_t>> HourList; ///< In the order first seen.
  std::vector<uint64_t> HourBytes; ///< The bytes of each hour of HourList.
  Index HourIx;
  long long LastHour = 0;
  size_t LastHourAt = SIZE_MAX; ///< HourList position of LastHour; SIZE_MAX: none yet.
  // AddTraffic's half.
  alignas(64) TrafficFigures TrafficCounts;
  uint64_t UncountedAccesses = 0;
};

} // namespace breakout

#endif
