// The recorder: looks at the published station, folds the looks into the
// minute in progress, keeps the events of the minute beside it, and writes
// the two in one transaction when the minute is over. Nothing is written in
// between, so a crash loses at most the minute in progress.
//
// With a staging database (in memory, on the live tmpfs) the minute's
// transaction goes there, and the staged minutes move into the database on
// storage in one transaction every so often: the storage then takes a
// commit an hour instead of one a minute, and a power cut loses at most
// what was staged.
#ifndef PLIM_HISTORY_RECORDER_H
#define PLIM_HISTORY_RECORDER_H

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "history/minute.h"
#include "history/store.h"
#include "publish/confcheck.h"
#include "publish/record_view.h"

// Minutes kept in memory while the storage refuses them (a full disk): a day,
// about half a megabyte; older ones are dropped first, with a line.
constexpr size_t kMaxPendingMinutes = 24 * 60;
// Minutes kept in the staging database while the storage refuses them: a
// week, about 3 MB of the live tmpfs; older ones are dropped first.
constexpr int64_t kMaxStagedMinutes = 7 * 24 * 60;

class Recorder {
 public:
  // `keepSeconds` 0 keeps everything. With `stage`, its minutes are moved
  // into `store` at MoveStaged, and with `moveEverySeconds` > 0 every minute
  // is written there and moved that often.
  Recorder(HistoryStore* store, int64_t keepSeconds, HistoryStore* stage = nullptr,
           int64_t moveEverySeconds = 0);

  // Goes on from what the database holds: the minutes already written are
  // not written again, an event only at a change from its last row.
  void Resume();

  // One look at the station at `now`. `newCycle`: the record is one not seen
  // before. `config`: the configuration check when one was read (null: not
  // published).
  void Look(const StationView& v, int64_t now, const ConfigCheckReport* config);

  // Moves the staged minutes into the store now (at the start: what a run
  // before left staged); when the store refuses, again a minute later.
  void MoveStaged(int64_t now);

  // Writes the minute in progress and what is pending, and moves what is
  // staged (at the end).
  void Finish();

  // Lines for the log since the last call.
  std::vector<std::string> TakeLog();

  int64_t minutesWritten() const { return minutesWritten_; }

 private:
  // A row when `value` or `key` differ from the kind's last (`key` tells
  // reasons apart where the detail also carries a count of seconds).
  void Event(int64_t t, const char* kind, int value, const std::string& detail,
             const std::string& key);
  // Moves the minute in progress up to `t`: the time since the last look
  // goes to the decision then in force, minute by minute, and each minute
  // left behind is written.
  void AdvanceTo(int64_t t);
  void CloseMinute();
  void WritePending(int64_t now);
  void Config(const ConfigCheckReport& report, int64_t now);

  HistoryStore* store_;
  int64_t keepSeconds_;
  HistoryStore* stage_;
  int64_t moveEvery_;
  int64_t nextMove_ = INT64_MAX;
  bool moveFailing_ = false;
  bool stageRefuses_ = false;
  int64_t lastWritten_;      // the newest minute in the database
  MinuteRow current_;
  bool started_ = false;
  int64_t mark_ = 0;         // seconds before it are counted
  bool safeNow_ = false;     // the decision in force since mark_
  int64_t lastRecordTime_ = 0;
  int64_t lastStaleLook_ = 0;
  std::vector<HistoryEvent> events_;  // of the minute in progress
  std::deque<MinuteRow> pending_;
  std::vector<HistoryEvent> pendingEvents_;
  std::map<std::string, LastEvent> last_;  // detail: the key
  std::string lastConfig_;
  bool failing_ = false;
  int64_t nextRetention_ = 0;
  int64_t minutesWritten_ = 0;
  std::vector<std::string> log_;
};

// The configuration problems as the event keeps them: "" when none.
std::string ConfigProblemsLine(const ConfigCheckReport& r);

#endif
