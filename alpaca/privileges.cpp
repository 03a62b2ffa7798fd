/*
 * Moves a process started as root to another account and tests that the move is final; a process
 * started as someone else keeps its uid and has only the requested name checked. Success leaves
 * its sentence in said, failure in why. After a switch, nothing that needs root can be done any
 * more, so such work comes before the call.
 */
#include "alpaca/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The strings in the passwd point into buf, so buf must live as long as out is used.
bool Lookup(const std::string& name, passwd* out, std::vector<char>* buf) {
  buf->assign(16384, '\0');
  passwd* found = nullptr;
  return getpwnam_r(name.c_str(), out, buf->data(), buf->size(), &found) == 0 && found != nullptr;
}

}  // namespace

bool DropPrivileges(const std::string& user, std::string* why, std::string* said) {
  const uid_t uid = geteuid();
  if (uid != 0) {
    passwd self{};
    std::vector<char> buf;
    if (!user.empty()) {
      if (!Lookup(user, &self, &buf) || self.pw_uid != uid) {
        *why = "cannot become user " + user + ": not started as root";
        return false;
      }
    }
    *said = "running as uid " + std::to_string(uid);
    return true;
  }
  const std::string name = user.empty() ? kStationUser : user;
  if (name == "root") {
    *said = "keeping root, as --user root asks";
    return true;
  }
  passwd pw{};
  std::vector<char> buf;
  if (!Lookup(name, &pw, &buf)) {
    *why = "no user " + name + " to run as; give --user NAME (the station's user)";
    return false;
  }
  if (pw.pw_uid == 0) {
    *said = "keeping root: user " + name + " is root";
    return true;
  }
  // The order matters: once setuid has given up root, the groups can no longer be changed. Called
  // as root, setuid replaces the real, effective and saved ids together.
  if (initgroups(pw.pw_name, pw.pw_gid) != 0 || setgid(pw.pw_gid) != 0 ||
      setuid(pw.pw_uid) != 0) {
    *why = "cannot become user " + name + ": " + strerror(errno);
    return false;
  }
  // Trying to return is the test itself: if setuid(0) succeeds, the process is root again, and the
  // caller must not carry on.
  if (setuid(0) == 0 || geteuid() == 0) {
    *why = "root could be taken back after becoming " + name;
    return false;
  }
  *said = "running as user " + name;
  return true;
}
