// StreamedState: the merged state written with the detailed page's records streamed from the
// states into it, never loaded.
#ifndef BREAKOUT_APP_STREAMEDSTATE_H
#define BREAKOUT_APP_STREAMEDSTATE_H

#include "common/Config.h"
#include "scale/DetailStream.h"
#include "state/StateOut.h"

#include <memory>
#include <string>
#include <vector>

namespace breakout {

struct PageSet;

/// Whether \p Cfg runs the page named \p Name (every page when --pages is not given).
bool PageSelected(const Config &Cfg, const char *Name);

/// The pages of \p Cfg (MakePages) without the one named \p Name.
bool MakePagesWithout(const Config &Cfg, const std::string &ModulePath, const char *Name,
                      PageSet &Pages, std::string &Error);

/// The detailed page's record of the merge of \p Inputs, streamed from theirs
/// (StreamDetailedRecords) when the new state is written; how it ended goes to \p Outcome.
StandInRecord StreamedDetailRecord(std::vector<std::string> Inputs,
                                   std::shared_ptr<DetailStreamEnd> Outcome);

} // namespace breakout

#endif
