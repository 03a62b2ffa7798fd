// Published formats read from the outside: python3's json and csv modules,
// run through the shell, so a test sees a file as another program would.
#ifndef PLIM_TESTS_SUPPORT_OUTSIDE_READERS_H
#define PLIM_TESTS_SUPPORT_OUTSIDE_READERS_H

#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace plimtest {

// Runs `command` through the shell; its exit status, and its standard
// output in `out` when given.
inline int Run(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The JSON object in `path` (after `skip` bytes) as python3's json module
// reads it: one line per member, the key, a tab and json.dumps of the value,
// so a test sees types (a quoted number stays quoted). Empty on a parse error.
inline std::string JsonMembers(const std::string& path, int skip = 0, const char* wrapper = "") {
  std::string cmd =
      "python3 -c 'import json,sys\n"
      "d=json.loads(open(sys.argv[1]).read()[int(sys.argv[2]):])\n"
      "w=sys.argv[3]\n"
      "if w: d=d[w]\n"
      "[print(k+\"\\t\"+json.dumps(v)) for k,v in d.items()]' '" +
      path + "' " + std::to_string(skip) + " '" + wrapper + "'";
  std::string out;
  if (Run(cmd + " 2>/dev/null", &out) != 0) return "";
  return out;
}

// The member `key` of JsonMembers output, "" when absent.
inline std::string Member(const std::string& members, const std::string& key) {
  size_t at = 0;
  while (at < members.size()) {
    size_t end = members.find('\n', at);
    if (end == std::string::npos) end = members.size();
    std::string line = members.substr(at, end - at);
    if (line.compare(0, key.size() + 1, key + "\t") == 0) return line.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

// The rows of a CSV file as python3's csv module reads them. A row of a
// single field "!error" means the reader failed.
inline std::vector<std::vector<std::string>> CsvRows(const std::string& path) {
  std::string cmd =
      "python3 -c 'import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline=\"\")))\n"
      "sys.stdout.write(\"\\x1e\".join(\"\\x1f\".join(r) for r in rows))' '" +
      path + "'";
  std::string out;
  std::vector<std::vector<std::string>> rows;
  if (Run(cmd, &out) != 0) return {{"!error"}};
  if (out.empty()) return rows;
  size_t at = 0;
  while (true) {
    size_t end = out.find('\x1e', at);
    std::string row = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> fields;
    size_t f = 0;
    while (true) {
      size_t fe = row.find('\x1f', f);
      fields.push_back(row.substr(f, fe == std::string::npos ? std::string::npos : fe - f));
      if (fe == std::string::npos) break;
      f = fe + 1;
    }
    rows.push_back(fields);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return rows;
}

}  // namespace plimtest

#endif
