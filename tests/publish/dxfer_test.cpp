// The network data record as network clients read it from its file.
#include <cerrno>
#include <cmath>
#include <iterator>
#include <sys/stat.h>

#include "publish/dxfer.h"
#include "tests/publish/publish_fixture.h"

namespace {

using pubtest::LeF64;
using pubtest::LeI16;
using pubtest::LeI32;

// Gives each test a scratch home for the record's file. The tests call the record's functions on
// the fixture's station, then check the bytes that reached the disk.
class DxferTest : public pubtest::PublishTest {
 protected:
  std::string file() const { return root.home("vux_tvlnetdata.dat"); }
  // The record as a client sees it: written out, read back as bytes.
  std::string Written() {
    // An EXPECT because ASSERT returns void and cannot stand in a function returning a string.
    // After a failed save the test goes on with whatever bytes the file holds.
    EXPECT_EQ(0, SaveDXferFile());
    return pubtest::Bytes(file());
  }
};

// 25569 is the OLE day number of 1970-01-01, counted from 1899-12-30. With t = 129600 and offset 0
// this gives 1.5 + 25569 = 25570.5, noon on the second day.
double OleDays(time_t t, long offset) { return (t + offset) / 86400.0 + 25569.0; }

// The layout's one description holds, field by field, the offsets the
// clients read (and this file's offsets come from).
TEST(DxLayoutTest, TheFieldTableHoldsTheOffsetsClientsRead) {
  // The jump from 179 to 467 is the table of nine 32-byte entries. The last field, at 618, takes
  // two bytes, which makes the record 620 long.
  const int clientOffsets[] = {
      0,   8,   16,  24,  25,  33,  41,  49,  57,  65,  73,  81,  89,  97,  105, 113, 121, 129, 137, 145, 175, 179,
      467, 475, 483, 491, 499, 507, 515, 523, 531, 539, 547, 555, 563, 571, 579, 587, 595, 603, 611, 612, 614, 618,
  };
  // Must stop the test on a mismatch, as the loop indexes both arrays by the same i.
  ASSERT_EQ(std::size(kDxFields), std::size(clientOffsets));
  for (size_t i = 0; i < std::size(kDxFields); ++i) EXPECT_EQ(clientOffsets[i], kDxFields[i].offset) << kDxFields[i].name;
  EXPECT_TRUE(DxFieldsAreContiguous());
}

TEST_F(DxferTest, InitFillsSettingsAtTheirOffsets) {
  station.anemoPresent = 1;
  station.tsl237Present = 0;
  station.K6 = 6;
  station.K7 = -7;
  InitDXfer(&station);
  std::string b = Written();
  // The reads below use fixed offsets up to the record's end, so a short file must end the test
  // here.
  ASSERT_EQ(620u, b.size());
  struct Real {
    int offset;
    double value;
  } reals[] = {
      {0, 0},       {8, 0},       {16, 0},      {25, 0},       {33, 0},      {41, 0},
      {49, 0},      {57, 0},      {65, 0},      {73, 10.0},    {81, -20.0},  {89, 50.0},
      {97, 1000.0}, {105, 0},     {113, 0},     {121, 0},      {129, 0},     {467, 0.0},
      {475, 20.0},  {483, 6.0},   {491, 4.0},   {499, 28.0},   {507, 10.0},  {515, 60.0},
      {523, 10.0},  {531, 33.0},  {539, 0.0},   {547, 4.0},    {555, 100.0}, {563, 100.0},
      {571, 99.0},  {579, -1.0},  {587, 65536.0}, {595, 6.0}, {603, -7.0},
  };
  for (const Real& r : reals) EXPECT_EQ(r.value, LeF64(b, r.offset)) << "offset " << r.offset;
  EXPECT_DOUBLE_EQ(OleDays(pubtest::kMarch5, 0), LeF64(b, 137));
  EXPECT_EQ('C', b[24]);
  // 12 characters of text and 18 spaces fill the 30 bytes; text fields are padded with spaces and
  // carry no terminator.
  EXPECT_EQ(" Heater stat" + std::string(18, ' '), b.substr(145, 30));
  EXPECT_EQ(0x800000, LeI32(b, 175));
  struct Entry {
    double limit;
    int colour;
    const char* name;
  } entries[] = {
      {-15.0, 0xC0FFC0, "Clear               "}, {-5.0, 0xC0FFFF, "Cloudy              "},
      {0.0, 0xC0E0FF, "Overcast            "},   {2000, 0xC0FFC0, "Dry                 "},
      {1700, 0xC0FFFF, "Wet                 "},  {400, 0xC0E0FF, "Rain                "},
      {2100, 0xC0FFC0, "Dark                "},  {6, 0xC0FFFF, "Light               "},
      {0, 0xC0E0FF, "Very Light          "},
  };
  for (int i = 0; i < 9; ++i) {
    // An entry is a limit of 8 bytes, a colour of 4 and a name of 20. Entry 8 starts at 179 + 256
    // = 435 and ends at 467, where the next real begins.
    int at = 179 + 32 * i;
    EXPECT_EQ(entries[i].limit, LeF64(b, at)) << "entry " << i;
    EXPECT_EQ(entries[i].colour, LeI32(b, at + 8)) << "entry " << i;
    EXPECT_EQ(entries[i].name, b.substr(at + 12, 20)) << "entry " << i;
  }
  EXPECT_EQ('K', b[611]);
  // Flags are stored as Visual Basic Booleans: -1 for true (anemoPresent), 0 for false
  // (tsl237Present, at 618).
  EXPECT_EQ(-1, LeI16(b, 612));
  EXPECT_EQ(39, LeI32(b, 614));
  EXPECT_EQ(0, LeI16(b, 618));
}

TEST_F(DxferTest, UpdateRefreshesTheReadings) {
  InitDXfer(&station);
  // Called ahead of the changes below, so that nothing it fills in can undo them.
  pubtest::Readings(station);
  station.anemoPresent = 0;  // the wind fields follow the window all the same
  station.tsl237Present = 1;
  station.tslFreq.Add(station.TSL237Error);  // unknown brightness
  station.switchStatus = swOpen;
  // Moves the clock off the time InitDXfer ran at, so a date left unrefreshed would show at offset
  // 137.
  pubtest::ClockValue() += 3600;
  UpdateDXfer(&station);
  std::string b = Written();
  struct Real {
    int offset;
    double value;
  } reals[] = {
      {0, 15.5},  {8, -12.34},  {16, -15.0},  {25, 16.0},     {33, 2345.0},
      {41, 0.5},  {49, 22.0},   {57, 99.0},   {65, 1.0},      {73, 10.0},
      {81, 3.31}, {89, 45.0},   {97, 1013.25}, {105, 12.0},   {121, 14.0},
  };
  // Values such as -12.34 and 3.31 have no exact binary form, so a difference in the last bits is
  // allowed.
  for (const Real& r : reals) EXPECT_DOUBLE_EQ(r.value, LeF64(b, r.offset)) << "offset " << r.offset;
  EXPECT_DOUBLE_EQ(OleDays(pubtest::kMarch5 + 3600, 0), LeF64(b, 137));
  EXPECT_EQ(" Normal mode: 1.0" + std::string(13, ' '), b.substr(145, 30));
  // Both flags are now the reverse of what the test of InitDXfer expects: the update rewrites them
  // from the station.
  EXPECT_EQ(0, LeI16(b, 612));
  EXPECT_EQ(-1, LeI16(b, 618));
  EXPECT_EQ(0x800000, LeI32(b, 175));  // settings stay

  // A window never filled gives its value-while-empty to speed and gust; a
  // status filling all 30 bytes without a terminator is cut, not overrun.
  station.windSpeed.Empty();
  station.windSpeed.defVal = 3;
  station.switchStatus = swNoChange;
  memset(station.heaterStatus, 'h', sizeof station.heaterStatus);
  UpdateDXfer(&station);
  b = Written();
  EXPECT_EQ(3.0, LeF64(b, 105));
  EXPECT_EQ(3.0, LeF64(b, 121));
  // swOpen gave 1.0 here; swNoChange gives 0.0 rather than holding the earlier state.
  EXPECT_EQ(0.0, LeF64(b, 65));
  EXPECT_EQ(std::string(30, 'h'), b.substr(145, 30));
  // This field starts right after the 30 status bytes, so a terminator or overrun from them would
  // damage it.
  EXPECT_EQ(0x800000, LeI32(b, 175));
}

// A width of zero or less writes nothing, and a null text counts as an empty one, giving only
// padding.
TEST_F(DxferTest, VBStrcpyPadsCutsAndNeverTerminates) {
  struct Case {
    const char* text;
    int width;
    const char* field;  // of 8 bytes, '#' where nothing may be written
  } cases[] = {
      {"abc", 6, "abc   ##"}, {"abcdefgh", 4, "abcd####"}, {"", 3, "   #####"},
      {"abc", 0, "########"}, {"abc", -2, "########"},    {nullptr, 2, "  ######"},
  };
  for (const Case& c : cases) {
    char field[8];
    memset(field, '#', sizeof field);
    VBStrcpy(field, c.text, c.width);
    // The length is given explicitly because the field has no terminator to stop at.
    EXPECT_EQ(std::string(c.field), std::string(field, 8)) << c.width;
  }
}

// Etc/GMT-2 lies two hours east of Greenwich, since these zone names reverse the sign. 10:00 UTC
// plus 7200 s is noon there, hence the same 25570.5 as the GMT case.
TEST_F(DxferTest, OleDateFollowsTheZoneAndDaylightSaving) {
  struct Case {
    const char* zone;
    time_t t;
    long offset;
    double ole;
  } cases[] = {
      {":GMT", 86400 + 12 * 3600, 0, 25570.5},
      {":Etc/GMT-2", 86400 + 10 * 3600, 7200, 25570.5},
      {":Europe/Madrid", 1720000000, 7200, OleDays(1720000000, 7200)},  // July: summer time
      {":Europe/Madrid", 1704067200, 3600, OleDays(1704067200, 3600)},  // January
  };
  for (const Case& c : cases) {
    // The zone changes within one process, so the offset must be worked out afresh on each call,
    // not remembered from the first.
    setenv("TZ", c.zone, 1);
    pubtest::ClockValue() = c.t;
    EXPECT_EQ(c.offset, GetGMTOffset(&station)) << c.zone;
    EXPECT_DOUBLE_EQ(c.ole, VBNow(&station)) << c.zone;
  }
}

TEST_F(DxferTest, LoadReadsTheFileBackWhole) {
  InitDXfer(&station);
  std::string saved = Written();
  // Cleared so that the match below can only come from the file.
  memset(dx, 0, sizeof dx);
  ASSERT_EQ(0, LoadDXfer());
  EXPECT_EQ(saved, std::string(reinterpret_cast<char*>(dx), sizeof dx));

  // A short file leaves the record as it was.
  plimtest::WriteFile(file(), saved.substr(0, 100));
  // A filling other than zero, so that a load which cleared the record would show too.
  memset(dx, 0x55, sizeof dx);
  EXPECT_EQ(-1, LoadDXfer());
  EXPECT_EQ(0x55, dx[600]);

  ASSERT_EQ(0, remove(file().c_str()));
  int r = 0;
  EXPECT_EQ("Error open read " + file() + "\n", pubtest::StderrOf([&] { r = LoadDXfer(); }));
  EXPECT_EQ(-1, r);
}

// Failures injected by path, for the file replaced through its temporary name.
std::string gFailPath;
// Fails for the one path in gFailPath and sets errno as a real failure would; other files open as
// usual.
FILE* OpenFailing(const char* path, const char* mode) {
  if (gFailPath == path) {
    errno = EROFS;
    return nullptr;
  }
  return fopen(path, mode);
}
// /dev/full opens normally but refuses the data with a no-space error, so the failure comes when
// writing, not when opening.
FILE* OpenFull(const char* path, const char* mode) {
  return gFailPath == path ? fopen("/dev/full", mode) : fopen(path, mode);
}
// Matches the source name, because the temporary file is what gets renamed.
int RenameFailing(const char* from, const char* to) {
  if (gFailPath == from) {
    errno = EXDEV;
    return -1;
  }
  return rename(from, to);
}

TEST_F(DxferTest, FailedReplaceKeepsTheOldFileAndSaysSo) {
  InitDXfer(&station);
  std::string old = Written();
  // Makes the record in memory differ from the saved file; otherwise finding the old bytes
  // afterwards would prove nothing.
  DxSetReal(kDxAmbient, 42.0);
  const std::string tmp = file() + ".tmp";
  gFailPath = tmp;
  // Only a failed open returns -1; failed writes and renames are reported on stderr but return 0.
  // A failed write removes the temporary file, a failed rename leaves it.
  struct Case {
    PlimFileHooks hooks;
    int result;
    std::string message;
    bool tmpLeft;
  } cases[] = {
      {{OpenFailing, nullptr}, -1, "Error open write " + file() + "\n", false},
      {{OpenFull, nullptr}, 0, "Error writing " + tmp + "\n", false},
      {{nullptr, RenameFailing}, 0, "Error renaming " + tmp + " to " + file() + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Clears what an earlier round left, so tmpLeft speaks for this round alone.
    remove(tmp.c_str());
    PlimSetFilesForTest(&c.hooks);
    // Neither 0 nor -1, so a result that was never assigned cannot pass.
    int r = 99;
    EXPECT_EQ(c.message, pubtest::StderrOf([&] { r = SaveDXferFile(); }));
    PlimSetFilesForTest(nullptr);
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(old, pubtest::Bytes(file()));
    EXPECT_EQ(c.tmpLeft, plimtest::FileExists(tmp));
  }
  // The failed saves left 42.0 in memory, and the temporary file remaining from the last case does
  // not block this save.
  EXPECT_EQ(42.0, LeF64(Written(), 0));  // and the next cycle succeeds
}

}  // namespace
