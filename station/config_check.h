// Mistakes in the configuration file, found at every read and told, never
// refused: the values stay as read, since a daemon that stopped over a typo
// would leave the roof without a monitor.
//
// Each problem is one line of text naming the file, the line, the section and
// the key ("path:14: [Limits] Cler: unknown key, ignored (did you mean
// Clear?)"); the same text goes to the debug log, the journal, the published
// check file and `plim check-config`.
#ifndef PLIM_STATION_CONFIG_CHECK_H
#define PLIM_STATION_CONFIG_CHECK_H

#include <string>
#include <vector>

struct tagIniFile;

// How the text of a key is judged.
enum class ConfigValueKind {
  Text,     // any text
  Whole,    // a whole number, sign allowed
  Real,     // a decimal number
  YesNo,    // Yes or No in any case
  List,     // numbers separated by commas and blanks
};

// One known key and the value the read put in force.
struct ConfigKeyView {
  const char* section;  // null: the top of the file
  const char* key;
  ConfigValueKind kind;
  std::string inForce;  // as the file would say it (whole degrees, not hundredths)
  double number;        // the same as a number, for the order checks; NaN for text
  bool ascending;       // a List whose entries must rise
  double low, high;     // the meaningful range; NaN when any value will do
};

struct ConfigProblem {
  long line;           // 0: not tied to one line of the file
  std::string text;    // the whole message, without a line end
  bool logged = false; // already in the debug log under an older message of its own
};

// The problems of `file` as read from `path` (items the reader made, not the
// defaults added since), judged against the known keys and the values in
// force: unknown sections and keys (with the nearest known name), repeated
// keys, values that are not entirely what their kind takes, and limits out of
// their order. In the order of the file's lines.
std::vector<ConfigProblem> CheckConfigTree(tagIniFile* file, const char* path, const std::vector<ConfigKeyView>& keys);

// A configuration file read as the daemon reads it, without writing it back
// and without a word to the debug log (`plim check-config`).
struct ConfigFileCheck {
  bool read = false;  // the file could be opened
  std::vector<ConfigProblem> problems;
  std::vector<ConfigKeyView> values;  // every key with the value in force, in reading order
};
ConfigFileCheck CheckConfigFile(const char* path);

// "path:line: " or "path: " for line 0, and a text with every control byte
// shown as '?' and cut to a readable length: problem lines quote the file.
std::string ConfigPlace(const char* path, long line);
std::string ConfigQuote(const char* text);

// The edit distance of two names ignoring ASCII case, capped at `cap` + 1.
int ConfigNameDistance(const char* a, const char* b, int cap);

#endif
