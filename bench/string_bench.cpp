// Benchmarks of the string's copy on write: copying, passing and returning cost the same for a
// 1-byte and a 1 KiB text; only a write to a shared chunk copies the characters.
#include "BString.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

String MakeText(int Bytes) { return String(std::string(static_cast<size_t>(Bytes), 'a').c_str()); }

__attribute__((noinline)) int TakeByValue(String S) { return S.Length(); }

struct Holder {
  String Kept;
  __attribute__((noinline)) String Get() const { return Kept; }
};

void BM_Copy(benchmark::State &State) {
  const String S = MakeText(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    String Copy(S);
    benchmark::DoNotOptimize(Copy);
  }
}
BENCHMARK(BM_Copy)->Arg(1)->Arg(1024);

void BM_PassByValue(benchmark::State &State) {
  const String S = MakeText(static_cast<int>(State.range(0)));
  for (auto _ : State)
    benchmark::DoNotOptimize(TakeByValue(S));
}
BENCHMARK(BM_PassByValue)->Arg(1)->Arg(1024);

void BM_ReturnByValue(benchmark::State &State) {
  Holder H{MakeText(static_cast<int>(State.range(0)))};
  for (auto _ : State) {
    String Got = H.Get();
    benchmark::DoNotOptimize(Got);
  }
}
BENCHMARK(BM_ReturnByValue)->Arg(1)->Arg(1024);

// The empty text: making and dropping one touches the calling thread's empty chunk, as every
// default-constructed member, cut to nothing or read back empty from a state does.
void BM_EmptyString(benchmark::State &State) {
  for (auto _ : State) {
    String E;
    benchmark::DoNotOptimize(E);
  }
}
BENCHMARK(BM_EmptyString);

// An empty text from bytes, as the pool and the state stream make it.
void BM_EmptyFromBytes(benchmark::State &State) {
  const char *Bytes = "";
  benchmark::DoNotOptimize(Bytes);
  for (auto _ : State) {
    String E(Bytes, 0);
    benchmark::DoNotOptimize(E);
  }
}
BENCHMARK(BM_EmptyFromBytes);

// For contrast: a write through a copy gives the copy a chunk of its own, which copies the text.
void BM_WriteToSharedChunk(benchmark::State &State) {
  const String S = MakeText(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    String Copy(S);
    Copy[0] = 'b';
    benchmark::DoNotOptimize(Copy);
  }
}
BENCHMARK(BM_WriteToSharedChunk)->Arg(1)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
