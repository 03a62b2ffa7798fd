#include "history/recorder.h"

#include <algorithm>
#include <climits>

namespace {

// Old rows are dropped once an hour: a retention counted in days needs no
// finer step, and most minutes then write no more than their own row.
constexpr int64_t kRetentionEverySeconds = 3600;

// What tells one unsafe reason from another: the status's decision and its
// causes, not the seconds left that the words of a wait carry.
std::string ReasonKey(const StationView& v, const std::string& reason) {
  if (v.record.safe == 1) return "";
  if (!v.statusRead) return reason;
  if (v.status.waiting()) return "waiting after an unsafe spell";
  return reason;
}

}  // namespace

std::string ConfigProblemsLine(const ConfigCheckReport& r) {
  std::string line;
  for (const std::string& p : r.problems) line += (line.empty() ? "" : "; ") + p;
  if (r.problemCount > static_cast<int>(r.problems.size())) {
    line += "; and " + std::to_string(r.problemCount - static_cast<int>(r.problems.size())) + " more";
  }
  return line;
}

Recorder::Recorder(HistoryStore* store, int64_t keepSeconds, HistoryStore* stage, int64_t moveEverySeconds)
    : store_(store),
      keepSeconds_(keepSeconds),
      stage_(stage),
      moveEvery_(stage != nullptr ? moveEverySeconds : 0),
      lastWritten_(INT64_MIN) {}

void Recorder::Resume() {
  lastWritten_ = store_->LastMinute();
  last_ = store_->LastEvents();
  // What is staged is newer than what is stored.
  if (stage_ != nullptr) {
    lastWritten_ = std::max(lastWritten_, stage_->LastMinute());
    for (auto& [kind, e] : stage_->LastEvents()) last_[kind] = e;
  }
  auto safe = last_.find("safe");
  const std::string wait = "waiting after an unsafe spell";
  if (safe != last_.end() && safe->second.detail.compare(0, wait.size(), wait) == 0) safe->second.detail = wait;
  auto c = last_.find("config");
  if (c != last_.end()) lastConfig_ = std::to_string(c->second.value) + "\n" + c->second.detail;
}

void Recorder::Event(int64_t t, const char* kind, int value, const std::string& detail,
                     const std::string& key) {
  auto it = last_.find(kind);
  if (it != last_.end() && it->second.value == value && it->second.detail == key) return;
  last_[kind] = LastEvent{value, key};
  events_.push_back(HistoryEvent{t, kind, value, detail});
}

void Recorder::CloseMinute() {
  // A minute that held no fresh record is a gap: the last decision, still
  // fresh for a while to other readers, is no decision of this minute.
  if (current_.samples == 0) current_.safeSeconds = 0;
  if (!current_.empty() && current_.minute > lastWritten_) pending_.push_back(current_);
  // Events of a minute already held (a restart inside it) still belong to
  // the history: they go with the next write.
  pendingEvents_.insert(pendingEvents_.end(), events_.begin(), events_.end());
  events_.clear();
  while (pending_.size() > kMaxPendingMinutes) {
    log_.push_back("storage refuses the history: minute " + std::to_string(pending_.front().minute) +
                   " dropped");
    pending_.pop_front();
  }
}

void Recorder::WritePending(int64_t now) {
  if (pending_.empty() && pendingEvents_.empty()) return;
  // What was staged before moves first: the minute just over then waits in
  // the stage a whole interval like every other.
  if (now >= nextMove_) MoveStaged(now);
  const bool staged = moveEvery_ > 0;
  int64_t keepBefore = 0;
  if (!staged && keepSeconds_ > 0 && now >= nextRetention_) keepBefore = now - keepSeconds_;
  std::vector<MinuteRow> rows(pending_.begin(), pending_.end());
  std::string why;
  bool ok = (staged ? stage_ : store_)->Write(rows, pendingEvents_, keepBefore, &why);
  // The stage refusing them (its tmpfs full): straight to storage instead.
  // They are then newer than what waits in the stage, which readers show
  // again once it has moved.
  if (!ok && staged) {
    if (!stageRefuses_) log_.push_back(why + "; written to the database instead");
    stageRefuses_ = true;
    ok = store_->Write(rows, pendingEvents_, 0, &why);
  } else if (staged && stageRefuses_) {
    log_.push_back("the minutes are staged again");
    stageRefuses_ = false;
  }
  if (!ok) {
    if (!failing_) log_.push_back(why + "; kept in memory, tried again each minute");
    failing_ = true;
    return;
  }
  if (failing_) log_.push_back("the history is written again (" + std::to_string(rows.size()) + " minutes)");
  failing_ = false;
  if (keepBefore > 0) nextRetention_ = now + kRetentionEverySeconds;
  if (!rows.empty() && rows.back().minute > lastWritten_) lastWritten_ = rows.back().minute;
  minutesWritten_ += static_cast<int64_t>(rows.size());
  pending_.clear();
  pendingEvents_.clear();
}

void Recorder::MoveStaged(int64_t now) {
  if (stage_ == nullptr) return;
  int64_t keepBefore = 0;
  if (keepSeconds_ > 0 && now >= nextRetention_) keepBefore = now - keepSeconds_;
  int64_t moved = 0;
  std::string why;
  if (!store_->MoveStaged(stage_, keepBefore, &moved, &why)) {
    if (!moveFailing_) log_.push_back(why + "; the minutes wait in the staging database, tried again each minute");
    moveFailing_ = true;
    nextMove_ = now + kMinuteSeconds;
    const int64_t dropped = stage_->KeepNewest(kMaxStagedMinutes);
    if (dropped > 0) {
      log_.push_back("storage refuses the history: the " + std::to_string(dropped) +
                     " oldest staged minutes dropped");
    }
    return;
  }
  if (moveFailing_) log_.push_back("the staged minutes are written again (" + std::to_string(moved) + " minutes)");
  moveFailing_ = false;
  if (keepBefore > 0) nextRetention_ = now + kRetentionEverySeconds;
  nextMove_ = moveEvery_ > 0 ? now + moveEvery_ : INT64_MAX;
}

void Recorder::AdvanceTo(int64_t t) {
  if (!started_) {
    started_ = true;
    current_ = MinuteRow(MinuteOf(t));
    mark_ = t;
    return;
  }
  if (t < mark_) t = mark_;  // a clock gone back: the looks go to the minute in progress
  bool closed = false;
  while (t >= current_.minute + kMinuteSeconds) {
    const int64_t end = current_.minute + kMinuteSeconds;
    if (safeNow_) current_.safeSeconds += static_cast<int>(end - mark_);
    CloseMinute();
    closed = true;
    // After a long break (the recorder or the daemon away) the next minute
    // is the one of `t`; the decision of the break is unknown.
    if (t - end >= kMinuteSeconds) safeNow_ = false;
    current_ = MinuteRow(t - end >= kMinuteSeconds ? MinuteOf(t) : end);
    mark_ = current_.minute;
  }
  if (safeNow_) current_.safeSeconds += static_cast<int>(t - mark_);
  mark_ = t;
  if (closed) WritePending(t);
}

void Recorder::Look(const StationView& v, int64_t now, const ConfigCheckReport* config) {
  if (v.fresh()) {
    const int64_t t = v.record.dataGMTTime;
    if (t == lastRecordTime_) return;  // the same cycle again
    lastRecordTime_ = t;
    AdvanceTo(t);
    if (MinuteOf(t) <= lastWritten_) {
      // Already in the database (written before a restart): not twice.
      safeNow_ = v.safe();
    } else {
      current_.AddFresh(v);
      Event(t, "stale", 0, "", "");
      const int safe = v.record.safe == 1 ? 1 : 0;
      // The reason of an unsafe decision changes (the rain, then the wait
      // after it): each change is a row of its own, with the new reason.
      const std::string reason = safe ? "" : UnsafeReasonText(v, t);
      Event(t, "safe", safe, reason, ReasonKey(v, reason));
      for (int c = 0; c < kConditionCount; ++c) {
        Event(t, kConditionKinds[c], RecordVerdict(v.record, c), "", "");
      }
      safeNow_ = safe == 1;
    }
  } else {
    // One stale look a second is counted, however often the record is read.
    if (now == lastStaleLook_) return;
    lastStaleLook_ = now;
    AdvanceTo(now);
    safeNow_ = false;
    if (MinuteOf(now) > lastWritten_) {
      current_.AddStale();
      const std::string why = v.readable ? "" : v.error;
      Event(now, "stale", 1, why, why);
    }
  }
  if (config) Config(*config, now);
}

void Recorder::Config(const ConfigCheckReport& report, int64_t now) {
  const std::string line = ConfigProblemsLine(report);
  const std::string key = std::to_string(report.problemCount) + "\n" + line;
  if (key == lastConfig_) return;
  lastConfig_ = key;
  last_["config"] = LastEvent{report.problemCount, line};
  events_.push_back(HistoryEvent{report.readTime > 0 ? report.readTime : now, "config",
                                 report.problemCount, line});
}

void Recorder::Finish() {
  if (started_) CloseMinute();
  nextMove_ = INT64_MAX;
  WritePending(mark_);
  MoveStaged(mark_);
}

std::vector<std::string> Recorder::TakeLog() {
  std::vector<std::string> out;
  out.swap(log_);
  return out;
}
