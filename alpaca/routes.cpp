/*
 * Answers each request through one handler, which screens length and method before Dispatch
 * chooses by path. Paths outside api and management give the page, scripts and feeds, and refuse
 * PUT. Alpaca paths have their parameters parsed and ids checked, then fill an AlpacaAnswer, sent
 * as plain text when its HTTP status is not 200 and as a JSON envelope otherwise. The handler
 * keeps the bare context pointer, so the context must outlive the server's use of it.
 */
#include "alpaca/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "alpaca/dashboard_page.h"
#include "alpaca/dashboard_status.h"
#include "alpaca/favicon.h"
#include "alpaca/history_feed.h"

namespace {

// Debian's Chart.js is about 200 kB; a file far larger is not it.
constexpr off_t kMaxScriptBytes = 4 * 1024 * 1024;

const char kJson[] = "application/json";
const char kText[] = "text/plain; charset=utf-8";

// Texts from a damaged record need not be UTF-8; the answer must still be
// sent, so bad bytes are replaced rather than thrown on.
std::string Dump(const nlohmann::json& j) {
  // The -1 keeps the JSON on one line, and the false leaves non-ASCII text as UTF-8 instead of
  // escaping it.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Plain(HttpResponse& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", kText);
}

// Skips the first character, taken to be the slash: "/api/v1" gives api and v1. The path "/" gives
// one empty part, a trailing slash adds an empty last part, and an empty path gives no parts at
// all, which is why the caller tests for that.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string QueryOf(const HttpRequest& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// Reads the ids every Alpaca request may carry; false (with a 400 written)
// when one is there but not a number.
bool Ids(const AlpacaParams& params, uint32_t* clientTransaction, HttpResponse& res) {
  *clientTransaction = 0;
  // An absent id counts as 0, but one sent with an empty value is refused, since ParseUint32 takes
  // no empty text. ClientID is checked in the same way and its value then dropped; only the
  // transaction id is echoed in the answer.
  for (const char* name : {"ClientTransactionID", "ClientID"}) {
    std::string text;
    uint32_t v = 0;
    if (params.Find(name, &text) && !ParseUint32(text, &v)) {
      Plain(res, 400, std::string(name) + " must be a whole number from 0 to 4294967295: " + text);
      return false;
    }
    if (std::string(name) == "ClientTransactionID") *clientTransaction = v;
  }
  return true;
}

bool ReadFileBounded(const std::string& path, std::string* out) {
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path. The fstat then looks at the
  // opened descriptor, not the name, so the file tested is the one read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxScriptBytes;
  if (ok) {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from the offset reached. If the
    // file has shrunk since fstat, the loop ends early and the resize drops the tail that was not
    // filled.
    while (got < out->size()) {
      ssize_t n = pread(fd, &(*out)[got], out->size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out->resize(got);
  }
  close(fd);
  return ok;
}

// HEAD comes in with isPut false, so it builds the same answer as GET.
void Dispatch(RouteContext* ctx, const HttpRequest& req, HttpResponse& res, bool isPut) {
  const std::string& path = req.path;
  const std::vector<std::string> parts = Split(path);
  const bool alpaca = !parts.empty() && (parts[0] == "api" || parts[0] == "management");

  if (!alpaca) {
    if (isPut) {
      Plain(res, 405, "Only GET here");
      res.set_header("Allow", "GET");
      return;
    }
    // The five-part form is a device's own setup address, such as /setup/v1/safetymonitor/0/setup.
    // The type and number in it are not looked at: the same page serves them all.
    if (path == "/" || path == "/setup" ||
        (parts.size() == 5 && parts[0] == "setup" && parts[1] == "v1" && parts[4] == "setup")) {
      res.set_content(kDashboardPage, "text/html; charset=utf-8");
    } else if (path == "/dashboard/status.json") {
      // The answer holds the present readings, so a cached copy would show old ones as current.
      res.set_header("Cache-Control", "no-store");
      res.set_content(Dump(StatusJson(ctx->look(), static_cast<int64_t>(time(nullptr)))), kJson);
    } else if (path == "/dashboard/history.json") {
      StationView v = ctx->look();
      // Without a readable record there is no threshold to take from it, and NAN passes that on as
      // "no number" where 0 would look like a real one.
      double unknownLight = v.readable ? static_cast<double>(v.record.unknownLight) : NAN;
      res.set_header("Cache-Control", "no-store");
      res.set_content(Dump(ctx->history->Json(static_cast<int64_t>(time(nullptr)),
                                              kHistorySpanSeconds, unknownLight)),
                      kJson);
    } else if (HistoryFeedAnswers(path)) {
      StationView v = ctx->look();
      FeedAnswer a = AnswerHistoryFeed(HistoryFeed{ctx->historyDb, ctx->history}, path, QueryOf(req),
                                       static_cast<int64_t>(time(nullptr)),
                                       v.readable ? static_cast<double>(v.record.unknownLight) : NAN);
      res.status = a.status;
      res.set_header("Cache-Control", "no-store");
      res.set_content(a.body, a.contentType.c_str());
    } else if (path == "/dashboard.js") {
      res.set_content(kDashboardScript, "application/javascript; charset=utf-8");
    } else if (path == "/favicon.ico") {
      // 86400 seconds is one day: unlike the feeds, the icon may be cached.
      res.set_header("Cache-Control", "max-age=86400");
      res.set_content(FaviconIco(), "image/x-icon");
    } else if (path == "/js/chart.min.js") {
      std::string script;
      if (!ReadFileBounded(ctx->chartJsPath, &script)) {
        Plain(res, 404, "Chart.js is not installed (" + ctx->chartJsPath +
                            "): install Debian's libjs-chart.js for the plots");
        return;
      }
      res.set_header("Cache-Control", "max-age=86400");
      res.set_content(script, "application/javascript");
    } else {
      Plain(res, 404, "Not found: " + path);
    }
    return;
  }

  AlpacaParams params;
  std::string why;
  // Query names match in any case; form names only as the reference
  // spells them, so a client's misspelt name is found out, not forgiven.
  if (!params.Parse(isPut ? req.body : QueryOf(req),
                    isPut ? AlpacaParams::kExactCase : AlpacaParams::kAnyCase, &why)) {
    Plain(res, 400, "Malformed request: " + why);
    return;
  }
  uint32_t clientTransaction = 0;
  // The ids are checked before a device is called, so a PUT with a bad id changes nothing.
  if (!Ids(params, &clientTransaction, res)) return;

  AlpacaAnswer answer;
  if (parts[0] == "management") {
    const ConfiguredDevice* devices = ConfiguredDevices();
    const DeviceIdentity& id = ctx->devices->identity();
    if (isPut) {
      answer.httpStatus = 400;
      answer.reason = "The management API is read with GET";
    } else if (path == "/management/apiversions") {
      answer.hasValue = true;
      // The list of API versions served; the 1 matches the v1 in the paths below and must change
      // along with them.
      answer.value = nlohmann::json::array({1});
    } else if (path == "/management/v1/description") {
      answer.hasValue = true;
      answer.value = {{"ServerName", ctx->serverName},
                      {"Manufacturer", "plim"},
                      {"ManufacturerVersion", id.version},
                      {"Location", ctx->location}};
    } else if (path == "/management/v1/configureddevices") {
      answer.hasValue = true;
      // Made an array before the loop, since a default json value would be written as null and not
      // as an empty list.
      answer.value = nlohmann::json::array();
      for (int i = 0; i < kConfiguredDeviceCount; ++i) {
        // Alpaca numbers devices within their type, so each entry can be 0 as long as no two share
        // a type. Whatever is not observing conditions gets the safety id, so a further kind of
        // device needs this choice extended.
        answer.value.push_back(
            {{"DeviceName", devices[i].name},
             {"DeviceType", devices[i].type},
             {"DeviceNumber", 0},
             {"UniqueID", devices[i].device == AlpacaDevice::kObservingConditions
                              ? id.conditionsId
                              : id.safetyId}});
      }
    } else {
      answer.httpStatus = 400;
      answer.reason = "No management member " + path;
    }
  } else if ((parts.size() == 4 || parts.size() == 5) && parts[0] == "api" && parts[1] == "v1") {
    // A path of four parts names no member; the device code gets an empty string for it and
    // decides the answer.
    answer = ctx->devices->Handle(isPut, parts[2], parts[3], parts.size() == 5 ? parts[4] : "",
                                  params);
  } else {
    answer.httpStatus = 400;
    answer.reason = "Not an Alpaca path: /api/v1/{devicetype}/{devicenumber}/{member}";
  }

  // Two kinds of failure part here: a request refused at HTTP level goes out as text and uses up
  // no server transaction number, while a device's error travels with status 200 and its number in
  // the body.
  if (answer.httpStatus != 200) {
    Plain(res, answer.httpStatus, answer.reason);
    return;
  }
  nlohmann::json body;
  // Every GET answer has its Value (the devices give an error's a default
  // of the member's type): strict clients read the key before the error number.
  if (answer.hasValue) body["Value"] = answer.value;
  body["ClientTransactionID"] = clientTransaction;
  // The increment is atomic, so requests answered at the same time get different numbers. The
  // first answer carries 1, and after 4294967295 the count wraps to 0.
  body["ServerTransactionID"] = ++ctx->serverTransaction;
  body["ErrorNumber"] = answer.errorNumber;
  body["ErrorMessage"] = answer.errorMessage;
  res.set_content(Dump(body), kJson);
}

}  // namespace

void InstallRoutes(HttpServer* server, RouteContext* ctx) {
  server->SetHandler([ctx](const HttpRequest& req, HttpResponse& res) {
    // The target holds the query as well as the path, hence the extra room: up to 256 characters
    // of path, and 4352 for the whole.
    if (req.path.size() > kMaxPathLength || req.target.size() > kMaxPathLength + 4096) {
      Plain(res, 400, "Request path too long");
      return;
    }
    if (req.method == "GET" || req.method == "HEAD") {
      Dispatch(ctx, req, res, false);
    } else if (req.method == "PUT") {
      Dispatch(ctx, req, res, true);
    } else {
      Plain(res, 405, "Method " + req.method + " is not used here: GET reads, PUT sets");
      // HTTP wants a 405 to name the methods that do work.
      res.set_header("Allow", "GET, HEAD, PUT");
    }
  });
}
