// Reduce: "breakout merge --reports": the reports of shards joined from their summaries, each
// shard's detailed report placed as its own run drew it.
#ifndef BREAKOUT_APP_REDUCE_H
#define BREAKOUT_APP_REDUCE_H

#include "common/Config.h"

namespace breakout {

/// The name of the detailed page, whose records a reduce never reads.
extern const char *const ReduceLeavesOut;

/// "breakout merge -o DIR --reports R1 ... S1 ...": merges the states' records of every page but
/// the detailed one (those are passed over unread, ReadStateFile with a RecordSkip), the host's
/// figures and the records of what was read; writes DIR's path report, client index (ranked over
/// all shards, each client linked into its shard's parts through the map in its shard's report
/// folder, ListingMap.h) and index.html; and places each shard's detailed folder under DIR
/// (FolderPlacer: hard links, a new folder put in place whole). Memory: the merged path page,
/// the host's figures (one entry per client) and one listing entry per client; never a detailed
/// record. Refuses (usage) STATEs made with --period. Returns the exit status.
int RunReduce(const Config &Cfg);

} // namespace breakout

#endif
