// The dome CSV files and the log on the removable medium, read back with a
// real CSV reader.
#include <climits>
#include <sys/stat.h>

#include "publish/csvlog.h"
#include "publish/dxfer.h"
#include "tests/publish/publish_fixture.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The dome files and the log begin with these 406 bytes, 24 quoted names ended by CR LF. The tests
// pick fields by position in this list, counted from 0: column 16 is Safe Status, column 22 is
// Rel. pressure.
const char kHeaderText[] =
    "\"Date\",\"Time\",\"Cloud Condition\",\"Rain Condition\",\"Brightness Condition\",\"Cloud "
    "Value\",\"Cloud Sensor Temperature\",\"Rain Value\",\"Brightness Value\",\"Ambient "
    "Temperature\",\"Rain Heating Percentage\",\"Rain Sensor Temperature\",\"Heating "
    "Status\",\"Switch Status\",\"Read Cycle\",\"Timeout Errors\",\"Safe Status\",\"Wind "
    "Condition\",\"Wind Value\",\"Rel hum Condition\",\"RH Value\",\"Raw IR reading\",\"Rel. "
    "pressure\",\"Abs pressure\"\r\n";

class CsvLogTest : public pubtest::PublishTest {
 protected:
  // timeToSave and tocaMontar are globals that outlive a test, so each test sets them again;
  // tocaMontar at 1 means the mount is still to be done. UpdateDXfer comes last so that it works
  // from the readings just set.
  void SetUp() override {
    pubtest::PublishTest::SetUp();
    timeToSave = 0;
    tocaMontar = 1;
    InitDXfer(&station);
    pubtest::Readings(station);
    UpdateDXfer(&station);
  }
};

// The line expected for the fixture's readings with a safe verdict of 1, its fields in header
// order.
const std::vector<std::string> kRow = {
    "2024-03-05", "14:07:09", "Cloudy", "Wet",  "Light",  "-12.3",  "15.5",   "2345",
    "1234",       "15.5",     "50%",    "22.0", "",       "Closed", "5",      "0",
    "Safe",       "Calm",     "12.0",   "Normal", "45%",  "-15.0",  "1013.2", "950.5"};

TEST_F(CsvLogTest, DomeFilesHoldTheHeaderAndOneLine) {
  // The closing NUL is left out of the count. The comparisons below cut the file at 406, so a
  // changed header must change that number too.
  ASSERT_EQ(406u, sizeof kHeaderText - 1);
  UpdateScopeDome(1, &station);
  for (const char* name : {"scopedome.csv", "scopedomec.csv"}) {
    std::string bytes = plimtest::ReadFile(root.home(name));
    EXPECT_EQ(kHeaderText, bytes.substr(0, 406)) << name;
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
  }
  Rows rows = pubtest::CsvRows(root.home("scopedome.csv"));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(24u, rows[0].size());
  EXPECT_EQ("Abs pressure", rows[0][23]);
  EXPECT_EQ(kRow, rows[1]);

  // The second dome file carries the same line with decimal commas, so -12.3 becomes -12,3.
  std::vector<std::string> comma = kRow;
  for (std::string& f : comma) {
    if (f != "2024-03-05" && f != "14:07:09") {
      for (char& c : f) c = c == '.' ? ',' : c;
    }
  }
  rows = pubtest::CsvRows(root.home("scopedomec.csv"));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("Rel. pressure", rows[0][22]);  // the header keeps its point
  EXPECT_EQ(comma, rows[1]);
  EXPECT_EQ("-12,3", rows[1][5]);
}

// Every dome file's temporary name opens on a full disk.
FILE* DomeTempsOnAFullDisk(const char* path, const char* mode) {
  const std::string p = path;
  const std::string end = ".csv.tmp";
  // The length is tested first because the subtraction would wrap round for a path shorter than
  // the ending.
  bool temp = p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0;
  // /dev/full opens normally and then fails writes with ENOSPC, so the error comes after a
  // successful open.
  return fopen(temp ? "/dev/full" : path, mode);
}

TEST_F(CsvLogTest, DomeFilesKeepTheirLastWholeVersionWhenAWriteFails) {
  UpdateScopeDome(1, &station);
  const std::string dome = plimtest::ReadFile(root.home("scopedome.csv"));
  const std::string domec = plimtest::ReadFile(root.home("scopedomec.csv"));
  ASSERT_GT(dome.size(), 406u);
  // A later clock and a verdict of 0 would both change the line, so files equal to the saved
  // copies prove that nothing of the failed write reached them.
  pubtest::ClockValue() += 60;
  PlimFileHooks full = {DomeTempsOnAFullDisk, nullptr};
  PlimSetFilesForTest(&full);
  EXPECT_EQ("", pubtest::StderrOf([&] { UpdateScopeDome(0, &station); })) << "no message, as before";
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(dome, plimtest::ReadFile(root.home("scopedome.csv")));
  EXPECT_EQ(domec, plimtest::ReadFile(root.home("scopedomec.csv")));
  for (const char* name : {"scopedome.csv.tmp", "scopedomec.csv.tmp"}) {
    EXPECT_FALSE(plimtest::FileExists(root.home(name))) << name;
  }
  // With the real file calls back, the next update goes through, and its verdict of 0 reads Unsafe
  // in column 16.
  UpdateScopeDome(0, &station);
  EXPECT_EQ("Unsafe", pubtest::CsvRows(root.home("scopedome.csv")).at(1).at(16));
}

TEST_F(CsvLogTest, FieldsFollowSensorsSwitchAndVerdicts) {
  // The heater duty is a share of 1023: 256 * 100 / 1023 is about 25.02 and prints as 25%. Codes
  // outside the known ones still fill their column, switch 7 with a dash and cloud -4 or humidity
  // 9 with Unknown. With tsl at 1 the brightness column changes from 1234 to 99.00.
  struct Case {
    int tsl, sw, safe, cloud, hum, duty;
    std::vector<std::pair<int, std::string>> fields;  // column, text
  } cases[] = {
      {0, swOpen, 0, 3, 2, 0, {{8, "1234"}, {13, "Open"}, {16, "Unsafe"}, {2, "Unknown"},
                               {19, "Humid"}, {10, "0%"}}},
      {1, swNoChange, 1, 0, 0, 1023, {{8, "99.00"}, {13, "-"}, {16, "Safe"}, {2, "Clear"},
                                      {19, "Dry"}, {10, "100%"}}},
      {0, 7, 1, -4, 9, 256, {{13, "-"}, {2, "Unknown"}, {19, "Unknown"}, {10, "25%"}}},
  };
  const std::string path = root.tmp("line.csv");
  for (const Case& c : cases) {
    station.tsl237Present = c.tsl;
    station.switchStatus = c.sw;
    station.cloudCond = c.cloud;
    station.humCond = c.hum;
    station.rainHeaterDuty = c.duty;
    UpdateDXfer(&station);
    FILE* out = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, out);
    // The return value is the number of bytes in the line. The file is closed before it is
    // measured, since buffered output may not have reached it earlier.
    int n = AppendToCSVFile(out, c.safe, 0, &station);
    fclose(out);
    EXPECT_EQ(static_cast<int>(plimtest::ReadFile(path).size()), n);
    Rows rows = pubtest::CsvRows(path);
    ASSERT_EQ(1u, rows.size());
    ASSERT_EQ(24u, rows[0].size());
    for (const auto& f : c.fields) EXPECT_EQ(f.second, rows[0][f.first]) << "column " << f.first;
  }
}

TEST_F(CsvLogTest, SaturatedValuesStillMakeAWholeLine) {
  station.skyTempCorr = INT_MIN;
  station.ambientTemp.Add(INT_MAX);
  station.relPressure.ResetTo(1e308);
  station.absPressure.ResetTo(-1e308);
  UpdateDXfer(&station);
  DxSetReal(kDxLight, -1.7e308);
  DxSetReal(kDxWind, 1.0 / 0.0);
  const std::string path = root.tmp("line.csv");
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, out);
  int n = AppendToCSVFile(out, 1, 1, &station);
  fclose(out);
  // Values near 1e308 print in full, at roughly 310 characters each, and three of them take the
  // line past 900. The CSV reader must still find one row of 24 fields.
  EXPECT_GT(n, 900);
  Rows rows = pubtest::CsvRows(path);
  ASSERT_EQ(1u, rows.size());
  ASSERT_EQ(24u, rows[0].size());
  EXPECT_EQ("inf", rows[0][18]);
  EXPECT_EQ(311u, rows[0][22].size());  // 309 digits, the comma and a 0
}

// The shell as the mount sequence meets it: commands recorded, and the
// effects of sudo mkdir, mount, mountpoint and touch played on the scratch
// tree.
struct FakeShell {
  std::vector<std::string> commands;
  // Exit statuses that FakeRun gives back for sudo mount and mountpoint; 0 is success.
  int mountStatus = 0;
  int mountpointStatus = 0;
  // When false, touch still reports success but no log file appears.
  bool touchCreates = true;
};
// The hook is a plain function pointer and cannot carry state, so FakeRun finds the running test's
// shell here. It is null outside a UsbLogTest.
FakeShell* gShell = nullptr;

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

int FakeRun(const char* command) {
  std::string c = command;
  gShell->commands.push_back(c);
  // Takes the third word, which is the path in mkdir, touch and mountpoint -q commands. For sudo
  // mount it is the device, which goes unused because that command only returns a status.
  std::string path = c.substr(c.find(' ', c.find(' ') + 1) + 1);
  path = path.substr(0, path.find(' '));
  if (StartsWith(c, "sudo mkdir ")) mkdir(path.c_str(), 0755);
  if (StartsWith(c, "sudo mount ")) return gShell->mountStatus;
  if (StartsWith(c, "mountpoint ")) return gShell->mountpointStatus;
  if (StartsWith(c, "sudo touch ") && gShell->touchCreates) plimtest::WriteFile(path, "");
  return 0;
}

class UsbLogTest : public CsvLogTest {
 protected:
  void SetUp() override {
    CsvLogTest::SetUp();
    station.GenerateCSV = 1;
    station.CSVPeriod = 300;
    gShell = &shell;
    // Static, so the pointer handed over stays valid after SetUp returns.
    static const PlimShellHooks hooks = {FakeRun, nullptr};
    PlimSetShellForTest(&hooks);
  }
  void TearDown() override {
    CsvLogTest::TearDown();
    gShell = nullptr;
  }
  // One cycle at `t`; the commands it ran.
  std::vector<std::string> CycleAt(time_t t) {
    pubtest::ClockValue() = t;
    // Cleared first, so the returned list holds this cycle's commands alone; an empty list means
    // the cycle ran none.
    shell.commands.clear();
    UpdateDXfer(&station);
    EXPECT_EQ(0, UpdateUserDataFileSiEso(1, &station));
    return shell.commands;
  }
  // An ordinary empty file stands in for the device node, as its presence is what tells the daemon
  // code that a medium is there.
  void PlugIn() { plimtest::WriteFile(root.path() + "/dev/sda1", ""); }
  void Unplug() {
    remove((root.path() + "/dev/sda1").c_str());
    // The fake mount leaves the log in an ordinary directory, so it has to be removed by hand to
    // vanish with the medium.
    remove(log().c_str());
  }
  std::string log() const { return root.path() + "/mnt/pen/userdata.csv"; }
  // The whole sequence in order. A failing step ends it, so tests of failures compare against its
  // first two or three commands.
  std::vector<std::string> MountCommands() const {
    const std::string r = root.path();
    return {"sudo mkdir " + r + "/mnt/pen > /dev/null 2>&1",
            "sudo mount " + r + "/dev/sda1 " + r + "/mnt/pen > /dev/null 2>&1",
            "mountpoint -q " + r + "/mnt/pen",
            "sudo touch " + r + "/mnt/pen/userdata.csv > /dev/null 2>&1"};
  }
  // Times of day of the log's lines.
  std::vector<std::string> LineTimes() {
    std::vector<std::string> out;
    Rows rows = pubtest::CsvRows(log());
    EXPECT_FALSE(rows.empty());
    // EXPECT_FALSE does not stop the function, and rows[0] below needs a row.
    if (rows.empty()) return out;
    EXPECT_EQ("Date", rows[0][0]);
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(24u, rows[i].size());
      out.push_back(rows[i].at(1));
    }
    return out;
  }
  FakeShell shell;
};

using Times = std::vector<std::string>;

TEST_F(UsbLogTest, MountsOnceThenLogsEveryPeriod) {
  const time_t t0 = pubtest::kMarch5;  // 14:07:09
  EXPECT_TRUE(CycleAt(t0).empty());    // no medium
  EXPECT_EQ(1, tocaMontar);
  PlugIn();
  // The mounting cycle only creates an empty log; the header and the first line come with the
  // cycle after it.
  EXPECT_EQ(MountCommands(), CycleAt(t0 + 3));
  EXPECT_EQ(0, tocaMontar);
  EXPECT_EQ("", plimtest::ReadFile(log()));
  EXPECT_TRUE(CycleAt(t0 + 6).empty());
  EXPECT_EQ(kHeaderText, plimtest::ReadFile(log()).substr(0, 406));
  EXPECT_EQ(Times({"14:07:15"}), LineTimes());
  // Cycles every 7 s: the next line at the first cycle at or after 14:12:15.
  for (time_t t = t0 + 13; t <= t0 + 620; t += 7) EXPECT_TRUE(CycleAt(t).empty());
  // The first line at 14:07:15 makes 14:12:15 due, which is t0 + 306. The cycles fall at t0 + 300
  // and t0 + 307, so the line is stamped 14:12:16; likewise t0 + 608 gives 14:17:17.
  EXPECT_EQ(Times({"14:07:15", "14:12:16", "14:17:17"}), LineTimes());

  Unplug();
  EXPECT_TRUE(CycleAt(t0 + 630).empty());
  EXPECT_EQ(1, tocaMontar);
  PlugIn();
  EXPECT_EQ(MountCommands(), CycleAt(t0 + 640));
  // A remounted medium gets its line at once, at 14:17:50, although the old schedule had none due
  // before 14:22.
  EXPECT_TRUE(CycleAt(t0 + 641).empty());
  EXPECT_EQ(Times({"14:17:50"}), LineTimes());
  EXPECT_TRUE(CycleAt(t0 + 642).empty());
  EXPECT_EQ(1u, LineTimes().size());
}

TEST_F(UsbLogTest, ScheduleSurvivesClockSteps) {
  PlugIn();
  const time_t t0 = pubtest::kMarch5;
  CycleAt(t0);
  CycleAt(t0 + 1);  // first line at 14:07:10, next due 14:12:10
  // At t0 - 99 the line due at t0 + 301 is 400 s away and the log still waits. At t0 - 999 the one
  // due at t0 + 601 is 1600 s away, so a line is written and the next falls due at t0 - 699.
  struct Step {
    time_t t;
    size_t lines;
  } steps[] = {
      {t0 + 1 - 100, 1},   // set back by less than a period: still waits
      {t0 + 299, 1},
      {t0 + 301, 2},       // 14:12:11, next due 14:17:10
      {t0 + 1 - 1000, 3},  // set back by more than a period: logs at once
      {t0 - 999 + 299, 3},
      {t0 - 999 + 300, 4},
      {t0 + 5000, 5},      // fell behind: logs, and counts from now
      {t0 + 5299, 5},
      {t0 + 5300, 6},
  };
  for (const Step& s : steps) {
    CycleAt(s.t);
    EXPECT_EQ(s.lines, LineTimes().size()) << "at " << (s.t - t0);
  }
}

TEST_F(UsbLogTest, FailedMountIsRetriedEveryCycle) {
  PlugIn();
  std::vector<std::string> all = MountCommands();
  // A nonzero status from mount ends the sequence before mountpoint is asked, and the next cycle
  // starts again from mkdir.
  shell.mountStatus = 32;
  std::vector<std::string> upToMount(all.begin(), all.begin() + 2);
  EXPECT_EQ(upToMount, CycleAt(pubtest::kMarch5));
  EXPECT_EQ(upToMount, CycleAt(pubtest::kMarch5 + 1));
  shell.mountStatus = 0;
  // Now mount succeeds but mountpoint denies it, so the log is not touched and tocaMontar stays 1.
  shell.mountpointStatus = 1;
  std::vector<std::string> upToCheck(all.begin(), all.begin() + 3);
  EXPECT_EQ(upToCheck, CycleAt(pubtest::kMarch5 + 2));
  EXPECT_EQ(1, tocaMontar);
  shell.mountpointStatus = 0;
  EXPECT_EQ(all, CycleAt(pubtest::kMarch5 + 3));

  // Mounted, but the log cannot be made: nothing more until the medium has
  // gone and come back.
  remove(log().c_str());
  shell.touchCreates = false;
  EXPECT_TRUE(CycleAt(pubtest::kMarch5 + 4).empty());
  EXPECT_TRUE(CycleAt(pubtest::kMarch5 + 5).empty());
  Unplug();
  // This cycle has to see the device gone, or the mount would not be tried again. The full list
  // then returns even with touchCreates false, because commands are recorded whatever their
  // effect.
  CycleAt(pubtest::kMarch5 + 6);
  PlugIn();
  EXPECT_EQ(all, CycleAt(pubtest::kMarch5 + 7));
}

TEST_F(UsbLogTest, CommandsRunThroughTheRealShell) {
  // sudo, mount and mountpoint stand-ins first on PATH; mkdir and touch real.
  plimtest::ScratchDir bin;
  const std::string record = bin / "mounted";
  // Runs its arguments as they are, without a change of user.
  plimtest::WriteFile(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  plimtest::WriteFile(bin / "mount", "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  // Succeeds only if a recorded mount line ends with the directory asked about. The escaped dollar
  // reaches grep as an end-of-line anchor.
  plimtest::WriteFile(bin / "mountpoint", "#!/bin/sh\n[ \"$1\" = -q ] && grep -q \" $2\\$\" '" +
                                              record + "'\n");
  for (const char* name : {"sudo", "mount", "mountpoint"}) chmod((bin / name).c_str(), 0755);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  // Null takes FakeRun out, so the command strings, redirections included, are parsed by a real
  // shell.
  PlimSetShellForTest(nullptr);
  PlugIn();
  // With the mount point gone, the real mkdir has to create it before touch can make the log.
  rmdir((root.path() + "/mnt/pen").c_str());
  pubtest::ClockValue() = pubtest::kMarch5;
  UpdateUserDataFileSiEso(1, &station);
  EXPECT_EQ(0, tocaMontar);
  // Exactly one mount, with the device before the directory.
  EXPECT_EQ(root.path() + "/dev/sda1 " + root.path() + "/mnt/pen\n", plimtest::ReadFile(record));
  pubtest::ClockValue() += 1;
  UpdateUserDataFileSiEso(1, &station);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(1u, LineTimes().size());
}

TEST_F(UsbLogTest, OffMeansNoLogAndNoMount) {
  station.GenerateCSV = 0;
  // The medium is present, so GenerateCSV at 0 is the only thing that holds back the mount and the
  // log.
  PlugIn();
  EXPECT_TRUE(CycleAt(pubtest::kMarch5).empty());
  EXPECT_FALSE(plimtest::FileExists(log()));
}

}  // namespace
