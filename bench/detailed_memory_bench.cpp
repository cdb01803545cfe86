// Where the detailed page's bytes and time go on large generated logs: the bytes kept per access
// by part (record nodes and their storage, the table's share per key, the texts the records
// share), and the time of recording, both listings, saving and loading, each phase alone.
//
//   ./build/bench/detailed_memory_bench                      (10^6 lines, loggen seed 3)
//   ./build/bench/detailed_memory_bench --benchmark_filter=10000000   (10^7 lines: 2.5 GB of log
//                                                            parsed first, about 3 GB of memory)
#include "DetailedBreakout.h"
#include "SerializeEx.h"

#include "BenchLog.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <unordered_set>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (FILE *F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2)
      Resident = 0;
    std::fclose(F);
  }
  return static_cast<long long>(Resident) * sysconf(_SC_PAGESIZE);
}

/// The bytes malloc takes for the block it handed out at \p P: what it can hold plus its header.
double MallocBytes(const void *P) {
  return static_cast<double>(malloc_usable_size(const_cast<void *>(P)) + sizeof(size_t));
}
/// The bytes malloc takes for a request of \p N bytes (glibc on 64 bits: a header word, 16-byte
/// steps, 32 bytes at least).
double MallocBytesFor(size_t N) {
  const size_t Chunk = (N + sizeof(size_t) + 15) & ~size_t(15);
  return static_cast<double>(Chunk < 32 ? 32 : Chunk);
}

/// Every phase of the page on the log of range(0) lines of loggen's seed range(1), once: the
/// counters give the bytes per access by part and each phase's seconds and time per record.
void BM_GenPhases(benchmark::State &State) {
  const long long Lines = State.range(0), Seed = State.range(1);
  const benchlog::Log &L = benchlog::Log::Of(Lines, Seed);
  if (L.Empty()) {
    State.SkipWithError("loggen could not make the log");
    return;
  }
  const double N = static_cast<double>(L.Size());
  for (auto _ : State) {
    malloc_trim(0);
    const long long Heap0 = benchlog::HeapInUse(), Rss0 = ResidentBytes();
    const size_t Blocks0 = RecordBytesInUse();
    int CE = 0;
    auto Page = std::make_unique<DetailedBreakout>(CE);
    double T = Now();
    L.Feed(*Page, 0, L.Size());
    State.counters["record_s"] = Now() - T;
    State.counters["record_ns"] = (Now() - T) / N * 1e9;
    const long long Heap1 = benchlog::HeapInUse(), Rss1 = ResidentBytes();
    const double Kept = static_cast<double>(Heap1 - Heap0);
    State.counters["kept_per_access"] = Kept / N;
    State.counters["rss_per_access"] = static_cast<double>(Rss1 - Rss0) / N;

    // The parts: what each record's node holds, where the node lives, what each key costs.
    const Table<String, KeyRec> &Records = Page->GetDataTable();
    double NodeStore = 0, KeyNodes = 0, TextBytes = 0;
    std::unordered_set<const void *> Texts;
    long long Keys = 0, Count = 0;
    for (ChainedHashTableIterator<String, KeyRec> I = Records.GetStart(); I; I++) {
      ++Keys;
      // The bucket node holding the key and its list (the key's text is the host's).
      KeyNodes += MallocBytesFor(sizeof(LLLink<DataPair<String, KeyRec>>));
      for (LLLink<HitRec> *R = I.GetValue().GetHead(); R; R = R->next) {
        ++Count;
        for (const String *S : {&R->Data.S.P, &R->Data.S.S})
          if (S->Length() && Texts.insert(static_cast<const char *>(*S)).second)
            TextBytes += MallocBytes(static_cast<const char *>(*S) - 12);
      }
    }
    // The record blocks' bytes (heads and reserved slots included): nothing else makes records.
    NodeStore = static_cast<double>(RecordBytesInUse() - Blocks0);
    State.counters["records"] = static_cast<double>(Count);
    State.counters["keys"] = static_cast<double>(Keys);
    State.counters["node_object"] = sizeof(LLLink<HitRec>);
    State.counters["node_storage_per_access"] = NodeStore / N;
    State.counters["per_key_rest_per_access"] = (Kept - NodeStore) / N;
    State.counters["bucket_nodes_per_access"] = KeyNodes / N;
    State.counters["shared_texts"] = static_cast<double>(Texts.size());
    State.counters["shared_text_bytes_per_access"] = TextBytes / N;

    // The phases that walk the records.
    benchlog::Settings Outline, Flat;
    Outline.Set("Mode", "Outline");
    Flat.Set("Mode", "Flat");
    benchlog::CountingBuf Buf;
    std::ostream O(&Buf);
    T = Now();
    Page->OutputHTML(O, Outline.Table);
    State.counters["outline_s"] = Now() - T;
    State.counters["outline_ns"] = (Now() - T) / N * 1e9;
    T = Now();
    Page->OutputHTML(O, Flat.Table);
    State.counters["flat_s"] = Now() - T;
    State.counters["flat_ns"] = (Now() - T) / N * 1e9;
    std::string Blob;
    {
      Serialize Out;
      T = Now();
      Page->SaveState(Out);
      State.counters["save_s"] = Now() - T;
      State.counters["save_ns"] = (Now() - T) / N * 1e9;
      Blob = Out.TakeBytes();
    }
    State.counters["state_bytes_per_access"] = static_cast<double>(Blob.size()) / N;
    Page.reset();
    malloc_trim(0);
    const long long Heap2 = benchlog::HeapInUse();
    {
      auto Loaded = std::make_unique<DetailedBreakout>(CE);
      Serialize In(Blob);
      T = Now();
      Loaded->LoadState(In);
      const double Took = Now() - T;
      State.counters["load_s"] = Took;
      State.counters["load_ns"] = Took / N * 1e9;
      State.counters["load_records_per_s"] = N / Took;
      if (!In.Good() || In.Remaining() != 0)
        State.SkipWithError("the state did not load whole");
      // Less the copy of the state that the stream reads; the texts are the loaded page's own.
      State.counters["loaded_kept_per_access"] =
          static_cast<double>(benchlog::HeapInUse() - Heap2 - static_cast<long long>(Blob.size())) /
          N;
      T = Now();
      Loaded->OutputHTML(O, Outline.Table);
      State.counters["loaded_outline_s"] = Now() - T;
      Serialize Again;
      T = Now();
      Loaded->SaveState(Again);
      State.counters["loaded_save_s"] = Now() - T;
    }
  }
}
BENCHMARK(BM_GenPhases)
    ->ArgNames({"lines", "seed"})
    ->Args({1000000, 3})
    ->Args({10000000, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
