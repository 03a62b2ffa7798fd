// The unit's side of the serial protocol: answer blocks, command framing, and
// the raw encodings of physical values (the inverses of what the daemon does
// with them). Written on its own, sharing nothing with the daemon's decoder.
#ifndef PLIM_TOOLS_UNITSIM_PROTOCOL_H
#define PLIM_TOOLS_UNITSIM_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {

constexpr size_t kBlockSize = 15;
// Longest answer the daemon takes in (its buffer keeps one byte spare).
constexpr size_t kMaxAnswer = 100;
// What a sensor that does not answer reports.
constexpr long kNoSensor = 65535;
// Binary commands ("L", "l"): the letter, 12 bytes of contents and "!".
constexpr size_t kBinaryCommandSize = 14;
// A text command longer than this without its "!" is line noise.
constexpr size_t kMaxTextCommand = 32;

// One 15-byte block: "!", code, byte 2, and the 12-byte value field.
std::string Block(char code, char sub, const std::string& field12);
// A block whose value field holds `value` right-aligned in 12 characters.
std::string NumberBlock(char code, long value, char sub = ' ');
// Same with a real printed with `decimals` decimals.
std::string RealBlock(char code, double value, int decimals, char sub = ' ');
// A block whose value field holds `text`, cut or padded to 12 characters.
std::string TextBlock(char code, const std::string& text);
// "!" 0x11, 12 spaces, "0".
std::string EndBlock();

// Splits the byte stream from the daemon into commands: text commands end
// at "!", "L"/"l" blocks are exactly 14 bytes whatever they hold.
class CommandReader {
 public:
  // Appends `n` bytes; complete commands go to `out`. Line noise that can
  // never become a command is returned in `out` as well (it is what was
  // received, and a unit treats it as an unknown command).
  void Feed(const char* data, size_t n, std::vector<std::string>* out);
  // Whatever is half received, dropped (a new line, or a stale fragment).
  std::string TakePartial();
  bool HasPartial() const { return !partial_.empty(); }

 private:
  std::string partial_;
};

// Bytes as log text: printable ASCII but space and backslash as is, the
// rest as \xNN.
std::string Escape(const std::string& bytes);

// The unit's electrical constants as programmed ("L"); the daemon reads the
// third, fifth and sixth as a tenth of what is stored.
struct Constants {
  uint16_t zener = 280;       // zener reference, hundredths of a volt
  uint16_t ldrMaxRes = 2000;
  uint16_t ldrPullUp = 560;
  uint16_t rainBeta = 3450;
  uint16_t rainResAt25 = 10;
  uint16_t rainPullUp = 10;
  int daemonLdrPullUp() const { return ldrPullUp / 10; }
  int daemonRainResAt25() const { return rainResAt25 / 10; }
  int daemonRainPullUp() const { return rainPullUp / 10; }
};

// Raw encodings. Each returns the value the unit sends so that the daemon's
// formula gives back (as near as the raw resolution allows) the physical
// value asked for. All are bounded to what the unit can send.

// ADC count of the zener reference when the true supply and the true zener
// voltage are as given (hundredths of a volt).
long ZenerAdc(int trueSupply, int trueZener);
// ADC count of the light-dependent resistor for a resistance as the daemon
// computes it (pull-up / (1023 / count - 1)).
long LdrAdc(double resistance, const Constants& c);
// ADC count of the rain-plate thermistor at `celsius`.
long ThermistorAdc(double celsius, const Constants& c);
// Light-to-frequency count for a sky brightness in magnitudes per square
// arcsecond, at ambient `ambientC`, with the daemon's default sky-brightness
// settings.
long TslCount(double magnitude, double ambientC);
// Humidity sensor: relative humidity in percent, temperature in degrees.
long HumidityHiRes(double rh);
double HumidityDuty(double rh);
long HumTempHiRes(double celsius);
double HumTempDuty(double celsius);
// Pressure sensor: hectopascals as sixteenths.
long PressureSixteenths(double hpa);
// Wind for anemometer model 2, which the daemon maps as trunc(v * 0.84) + 3.
long WindModel2(int kmh);
// Hundredths of a degree, rounded and bounded to what fits the field.
long Hundredths(double celsius);

}  // namespace unitsim

#endif
