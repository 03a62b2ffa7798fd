// The history the dashboard and scripts ask for over HTTP: plots of any
// range, the nights view, and exports of minute rows. From the recorder's
// database; while there is none, the plots fall back on the daemon's own
// two-day ring and every answer says why.
#ifndef PLIM_ALPACA_HISTORY_FEED_H
#define PLIM_ALPACA_HISTORY_FEED_H

#include <cstdint>
#include <string>

#include "alpaca/history.h"
#include "alpaca/history_db.h"

struct FeedAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
};

struct HistoryFeed {
  HistoryDb* db = nullptr;
  HistoryKeeper* ring = nullptr;
};

// True when `path` is one of the feed's; `query` is the raw query string.
// `unknownLight` is the record's light value that stands for unknown (for
// the ring).
bool HistoryFeedAnswers(const std::string& path);
FeedAnswer AnswerHistoryFeed(const HistoryFeed& feed, const std::string& path, const std::string& query,
                             int64_t now, double unknownLight);

// A time as scripts write it: seconds since the Unix epoch, or local
// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS".
bool ParseHistoryTime(const std::string& text, int64_t* out);

#endif
