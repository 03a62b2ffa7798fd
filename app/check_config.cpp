/*
 * Prints the problems found in a configuration file and then, if it could be read, the values in
 * force under their section headings. The exit status depends on the problems alone.
 */
#include "app/check_config.h"

#include <cstdio>
#include <cstring>

#include "link/paths.h"
#include "station/config_check.h"

int CheckConfigCommand(const char* path) {
  if (path == nullptr) path = PlimPath(PATH_CONFIG);
  const ConfigFileCheck check = CheckConfigFile(path);
  printf("Checking %s\n", path);
  for (const ConfigProblem& p : check.problems) printf("%s\n", p.text.c_str());
  if (check.problems.empty()) {
    printf("No problems found.\n");
  } else {
    printf("%zu problem%s found.\n", check.problems.size(), check.problems.size() == 1 ? "" : "s");
  }
  if (check.read) {
    // In the file's own form, so a part of it can be pasted back.
    printf("\nValues in force:\n");
    const char* section = nullptr;
    for (const ConfigKeyView& v : check.values) {
      // Compares pointers, not text: one heading per section relies on its keys standing together
      // and sharing the same string. The null start makes the first key print its heading.
      if (v.section != section) {
        printf("\n[%s]\n", v.section);
        section = v.section;
      }
      printf("%s=%s\n", v.key, v.inForce.c_str());
    }
  }
  return check.problems.empty() ? 0 : kConfigProblemsStatus;
}
