// UserAgents: reading regexes.yaml, matching an agent against each parser list, the cache.
#include "pages/UserAgents.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#ifdef BREAKOUT_HAVE_UAP
#include <re2/re2.h>
#include <re2/set.h>
#include <yaml-cpp/yaml.h>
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

/// Reads list \p Key of \p Doc, the family replacement under \p Field.
bool ReadList(const YAML::Node &Doc, const char *Key, const char *Field, ParserList &L,
              std::string &Error) {
  const YAML::Node List = Doc[Key];
  if (!List || !List.IsSequence()) {
    Error = std::string("no list ") + Key;
    return false;
  }
  re2::RE2::Options Opt;
  Opt.set_log_errors(false);
  for (const YAML::Node &E : List) {
    if (!E.IsMap() || !E["regex"])
      continue;
    std::string Re = E["regex"].as<std::string>();
    if (E["regex_flag"] && E["regex_flag"].as<std::string>() == "i")
      Re = "(?i)" + Re;
    Parser P;
    P.Re = std::make_unique<re2::RE2>(Re, Opt);
    // An expression RE2 cannot take is left out: the agents it would name fall to a later one.
    if (!P.Re->ok())
      continue;
    if (E[Field])
      P.Replacement = E[Field].as<std::string>();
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
  try {
    const YAML::Node Doc = YAML::LoadFile(Path);
    if (!ReadList(Doc, "user_agent_parsers", "family_replacement", P->Browsers, Error) ||
        !ReadList(Doc, "os_parsers", "os_replacement", P->Systems, Error) ||
        !ReadList(Doc, "device_parsers", "device_replacement", P->Devices, Error)) {
      Error = Path + ": " + Error;
      return false;
    }
  } catch (const YAML::BadFile &) {
    Error = Path + ": cannot be read";
    return false;
  } catch (const std::exception &E) {
    Error = Path + ": " + E.what();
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

#else // built without RE2 and yaml-cpp: no agent is classified

struct UserAgents::Impl {};
UserAgents::UserAgents() : P(new Impl) {}
void UserAgents::ExpectMany() {}
UserAgents::~UserAgents() = default;
bool UserAgents::Load(const std::string &, std::string &Error) {
  Error = "built without RE2 and yaml-cpp";
  return false;
}
bool UserAgents::Loaded() const { return false; }
AgentClass UserAgents::Classify(std::string_view) { return AgentClass(); }

#endif

std::string UserAgents::DefaultPath() {
  const char *Env = std::getenv("BREAKOUT_UA_REGEXES");
  return Env ? Env : "/usr/share/uap-core/regexes.yaml";
}

UserAgents *UserAgents::Shared() {
  // Loaded here, on the thread that asks, never on one of its own: the expressions' reader keeps
  // static tables that a thread still reading at exit would use after their end.
  static std::once_flag Once;
  static std::unique_ptr<UserAgents> UA;
  std::call_once(Once, [] {
    auto U = std::make_unique<UserAgents>();
    std::string Error;
    if (U->Load(DefaultPath(), Error))
      UA = std::move(U);
  });
  return UA.get();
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
