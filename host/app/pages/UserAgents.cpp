// UserAgents: reading regexes.yaml, matching an agent against each parser list, the cache.
#include "pages/UserAgents.h"
#include <system_error>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <unistd.h>

#ifdef BREAKOUT_HAVE_UAP
#include <re2/re2.h>
#include <re2/set.h>
#include <yaml.h>

#include <cstdio>
#endif

namespace breakout {

#ifdef BREAKOUT_HAVE_UAP

namespace {

/// One parser: its expression and the replacement of the family it names ("$1" is group 1).
struct Parser {
  std::unique_ptr<re2::RE2> Re;
  std::string Replacement; ///< Empty: group 1 is the family.
};

/// One list of parsers, tried in order; a set of all of them, once built, finds the first that
/// matches at once.
struct ParserList {
  std::vector<Parser> Parsers;
  std::vector<std::string> Patterns; ///< Each parser's expression, for the set.
  std::unique_ptr<re2::RE2::Set> Set; ///< Null until built, or when it could not be.

  /// Builds Set: about 20 MB and a tenth of a second, then a tenth of the time per agent.
  void BuildSet() {
    re2::RE2::Options Opt;
    Opt.set_log_errors(false);
    Opt.set_max_mem(int64_t(64) << 20);
    auto S = std::make_unique<re2::RE2::Set>(Opt, re2::RE2::UNANCHORED);
    for (size_t K = 0; K < Patterns.size(); ++K)
      if (S->Add(Patterns[K], nullptr) != int(K))
        return;
    if (S->Compile())
      Set = std::move(S);
  }

  /// The family of the first parser that matches \p Text, "Other" when none does.
  std::string Family(std::string_view Text) const {
    const re2::StringPiece T(Text.data(), Text.size());
    size_t First = 0;
    if (Set) {
      std::vector<int> Hits;
      re2::RE2::Set::ErrorInfo Info;
      if (!Set->Match(T, &Hits, &Info)) {
        if (Info.kind == re2::RE2::Set::kNoError)
          return "Other";
        First = 0; // out of memory: try each in turn
      } else {
        First = size_t(*std::min_element(Hits.begin(), Hits.end()));
      }
    }
    for (size_t K = First; K < Parsers.size(); ++K) {
      const Parser &P = Parsers[K];
      re2::StringPiece Groups[10];
      const int N = std::min(10, P.Re->NumberOfCapturingGroups() + 1);
      if (!P.Re->Match(T, 0, T.size(), re2::RE2::UNANCHORED, Groups, N))
        continue;
      std::string F;
      if (P.Replacement.empty()) {
        if (N > 1 && Groups[1].data())
          F.assign(Groups[1].data(), Groups[1].size());
      } else {
        for (size_t I = 0; I < P.Replacement.size(); ++I) {
          const char C = P.Replacement[I];
          if (C == '$' && I + 1 < P.Replacement.size() && P.Replacement[I + 1] >= '1' &&
              P.Replacement[I + 1] <= '9') {
            const int G = P.Replacement[++I] - '0';
            if (G < N && Groups[G].data())
              F.append(Groups[G].data(), Groups[G].size());
          } else {
            F.push_back(C);
          }
        }
      }
      const size_t B = F.find_first_not_of(" \t"), E = F.find_last_not_of(" \t");
      F = B == std::string::npos ? std::string() : F.substr(B, E - B + 1);
      return F.empty() ? "Other" : F;
    }
    return "Other";
  }
};

/// One entry of a list: its keys and their texts.
using YamlEntry = std::map<std::string, std::string>;
/// The lists of a file: each key of its top mapping whose value is a sequence of mappings.
using YamlLists = std::map<std::string, std::vector<YamlEntry>>;

/// Reads the lists of the YAML file \p In (libyaml's events, so that the file is never held as a
/// tree): a mapping of keys to sequences of mappings of texts. Anything else in it is passed
/// over. False with \p Error (the line) when it is no YAML.
bool ReadYamlLists(std::FILE *In, YamlLists &Lists, std::string &Error) {
  yaml_parser_t Parser;
  if (!yaml_parser_initialize(&Parser)) {
    Error = "out of memory";
    return false;
  }
  yaml_parser_set_input_file(&Parser, In);
  // Depth 1: the top mapping; 2: a list; 3: an entry. Skip counts the containers being passed
  // over; Key is the key whose value comes next at depth 1 or 3.
  int Depth = 0, Skip = 0;
  std::string ListKey, Key;
  bool HaveKey = false;
  YamlEntry Entry;
  for (bool Done = false; !Done;) {
    yaml_event_t E;
    if (!yaml_parser_parse(&Parser, &E)) {
      Error = std::string(Parser.problem ? Parser.problem : "not YAML") + " at line " +
              std::to_string(Parser.problem_mark.line + 1);
      yaml_parser_delete(&Parser);
      return false;
    }
    const bool Start = E.type == YAML_MAPPING_START_EVENT || E.type == YAML_SEQUENCE_START_EVENT;
    const bool End = E.type == YAML_MAPPING_END_EVENT || E.type == YAML_SEQUENCE_END_EVENT;
    if (E.type == YAML_STREAM_END_EVENT) {
      Done = true;
    } else if (Skip) {
      Skip += Start ? 1 : End ? -1 : 0;
      if (!Skip)
        HaveKey = false; // the value passed over is done
    } else if (E.type == YAML_SCALAR_EVENT && (Depth == 1 || Depth == 3)) {
      const std::string T(reinterpret_cast<const char *>(E.data.scalar.value), E.data.scalar.length);
      if (!HaveKey) {
        Key = T;
        HaveKey = true;
      } else {
        if (Depth == 3)
          Entry[Key] = T;
        HaveKey = false;
      }
    } else if (Start) {
      const bool Map = E.type == YAML_MAPPING_START_EVENT;
      if (Depth == 0 && Map) {
        Depth = 1;
      } else if (Depth == 1 && HaveKey && !Map) {
        Depth = 2;
        ListKey = Key;
        Lists[ListKey];
        HaveKey = false;
      } else if (Depth == 2 && Map) {
        Depth = 3;
        Entry.clear();
      } else {
        Skip = 1;
      }
    } else if (End) {
      if (Depth == 3) {
        Lists[ListKey].push_back(std::move(Entry));
        Entry.clear();
      }
      Depth = Depth > 0 ? Depth - 1 : 0;
      HaveKey = false;
    }
    yaml_event_delete(&E);
  }
  yaml_parser_delete(&Parser);
  return true;
}

/// Reads list \p Key of \p Lists, the family replacement under \p Field.
bool ReadList(const YamlLists &Lists, const char *Key, const char *Field, ParserList &L,
              std::string &Error) {
  const auto List = Lists.find(Key);
  if (List == Lists.end()) {
    Error = std::string("no list ") + Key;
    return false;
  }
  re2::RE2::Options Opt;
  Opt.set_log_errors(false);
  for (const YamlEntry &E : List->second) {
    const auto Regex = E.find("regex");
    if (Regex == E.end())
      continue;
    std::string Re = Regex->second;
    const auto Flag = E.find("regex_flag");
    if (Flag != E.end() && Flag->second == "i")
      Re = "(?i)" + Re;
    Parser P;
    P.Re = std::make_unique<re2::RE2>(Re, Opt);
    // An expression RE2 cannot take is left out: the agents it would name fall to a later one.
    if (!P.Re->ok())
      continue;
    const auto Replacement = E.find(Field);
    if (Replacement != E.end())
      P.Replacement = Replacement->second;
    L.Parsers.push_back(std::move(P));
    L.Patterns.push_back(std::move(Re));
  }
  if (L.Parsers.empty()) {
    Error = std::string("no expressions in ") + Key;
    return false;
  }
  return true;
}

} // namespace

struct UserAgents::Impl {
  ParserList Browsers, Systems, Devices;
  bool Loaded = false;
  std::once_flag SetsBuilt;
  std::shared_mutex Sets; ///< Held shared to match, alone to build the sets.
  std::mutex M;
  std::unordered_map<std::string, AgentClass> Cache;
};

UserAgents::UserAgents() : P(new Impl) {}
UserAgents::~UserAgents() = default;

bool UserAgents::Load(const std::string &Path, std::string &Error) {
  std::FILE *In = std::fopen(Path.c_str(), "rb");
  if (!In) {
    Error = Path + ": cannot be read";
    return false;
  }
  YamlLists Lists;
  const bool Read = ReadYamlLists(In, Lists, Error);
  std::fclose(In);
  if (!Read ||
      !ReadList(Lists, "user_agent_parsers", "family_replacement", P->Browsers, Error) ||
      !ReadList(Lists, "os_parsers", "os_replacement", P->Systems, Error) ||
      !ReadList(Lists, "device_parsers", "device_replacement", P->Devices, Error)) {
    Error = Path + ": " + Error;
    P.reset(new Impl);
    return false;
  }
  P->Loaded = true;
  return true;
}

bool UserAgents::Loaded() const { return P->Loaded; }

void UserAgents::ExpectMany() {
  std::call_once(P->SetsBuilt, [this] {
    std::unique_lock<std::shared_mutex> L(P->Sets);
    for (ParserList *L : {&P->Browsers, &P->Systems, &P->Devices})
      L->BuildSet();
  });
}

AgentClass UserAgents::Classify(std::string_view Agent) {
  {
    std::lock_guard<std::mutex> L(P->M);
    auto It = P->Cache.find(std::string(Agent));
    if (It != P->Cache.end())
      return It->second;
  }
  AgentClass C;
  std::shared_lock<std::shared_mutex> Matching(P->Sets);
  C.Browser = P->Browsers.Family(Agent);
  C.System = P->Systems.Family(Agent);
  C.Crawler = P->Devices.Family(Agent) == "Spider";
  Matching.unlock();
  std::lock_guard<std::mutex> L(P->M);
  return P->Cache.emplace(std::string(Agent), C).first->second;
}

#else // built without RE2 and libyaml: no agent is classified

struct UserAgents::Impl {};
UserAgents::UserAgents() : P(new Impl) {}
void UserAgents::ExpectMany() {}
UserAgents::~UserAgents() = default;
bool UserAgents::Load(const std::string &, std::string &Error) {
  Error = "built without RE2 and libyaml";
  return false;
}
bool UserAgents::Loaded() const { return false; }
AgentClass UserAgents::Classify(std::string_view) { return AgentClass(); }

#endif

bool UserAgents::Available() {
#ifdef BREAKOUT_HAVE_UAP
  return ::access(DefaultPath().c_str(), R_OK) == 0;
#else
  return false;
#endif
}

AgentFigures CountAgents(const TextCounter &Agents) {
  if (Agents.Entries().empty()) {
    AgentFigures F;
    F.Known = UserAgents::Available();
    return F;
  }
  return CountAgents(Agents, UserAgents::Shared());
}

std::string UserAgents::DefaultPath() {
  const char *Env = std::getenv("BREAKOUT_UA_REGEXES");
  return Env ? Env : "/usr/share/uap-core/regexes.yaml";
}

namespace {

/// The expressions loaded once for the process, by the first that asks or ahead on a thread of
/// their own, which is joined before anything uses them and, at the latest, when the process
/// ends (libyaml and RE2 keep no state that ends before this).
struct SharedAgents {
  std::once_flag Once;
  std::unique_ptr<UserAgents> UA;
  std::mutex M;
  std::thread Ahead;
  void Load() {
    std::call_once(Once, [this] {
      auto U = std::make_unique<UserAgents>();
      std::string Error;
      if (U->Load(UserAgents::DefaultPath(), Error))
        UA = std::move(U);
    });
  }
  void Join() {
    std::lock_guard<std::mutex> L(M);
    if (Ahead.joinable())
      Ahead.join();
  }
  ~SharedAgents() { Join(); }
};

SharedAgents &Agents() {
  static SharedAgents S;
  return S;
}

} // namespace

void UserAgents::LoadAhead() {
  if (!Available())
    return;
  SharedAgents &S = Agents();
  std::lock_guard<std::mutex> L(S.M);
  if (S.Ahead.joinable())
    return;
  try {
    S.Ahead = std::thread([&S] { S.Load(); });
  } catch (const std::system_error &) {
    // No thread to be had: Shared() loads them when asked.
  }
}

UserAgents *UserAgents::Shared() {
  SharedAgents &S = Agents();
  S.Join();
  S.Load();
  return S.UA.get();
}

AgentFigures CountAgents(const TextCounter &Agents, UserAgents *UA) {
  AgentFigures F;
  if (!UA || !UA->Loaded())
    return F;
  F.Known = true;
  if (Agents.Entries().size() > ManyAgents)
    UA->ExpectMany();
  std::map<std::string, uint64_t> Browsers, Systems;
  size_t Seen = 0;
  for (const TextHits *T : Agents.Top(SIZE_MAX)) {
    if (++Seen > MaxClassified) {
      F.Unclassified += T->Hits;
      continue;
    }
    const AgentClass C = UA->Classify(T->Text == "-" ? std::string_view() : T->Text);
    if (C.Crawler) {
      F.Crawlers += T->Hits;
      continue;
    }
    Browsers[C.Browser] += T->Hits;
    Systems[C.System] += T->Hits;
  }
  auto Ranked = [](const std::map<std::string, uint64_t> &M) {
    std::vector<TextHits> V;
    for (const auto &P : M)
      V.push_back(TextHits{P.first, P.second});
    std::stable_sort(V.begin(), V.end(),
                     [](const TextHits &A, const TextHits &B) { return A.Hits > B.Hits; });
    return V;
  };
  F.Browsers = Ranked(Browsers);
  F.Systems = Ranked(Systems);
  return F;
}

} // namespace breakout
