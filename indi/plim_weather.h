// indi_plim_weather: the station as an INDI weather device. It reads the
// current-readings record the daemon publishes and never the serial port;
// every state it shows is one the daemon decided.
#ifndef PLIM_INDI_PLIM_WEATHER_H
#define PLIM_INDI_PLIM_WEATHER_H

#include <libindi/indiweather.h>

#include <string>
#include <vector>

#include "indi/weather_params.h"

// A record older than this tells nothing of the present: the daemon writes
// one every cycle, and a cycle with the unit silent lasts well under it.
constexpr double kDefaultStaleAgeSeconds = 60;
// Between two reads of the record: a few of the daemon's cycles.
constexpr double kDefaultUpdateSeconds = 10;

class PlimWeather : public INDI::Weather {
 public:
  PlimWeather();

  const char* getDefaultName() override;
  bool initProperties() override;
  bool updateProperties() override;
  void ISGetProperties(const char* dev) override;
  bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
  bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                   int n) override;

 protected:
  bool Connect() override;
  bool Disconnect() override;
  IPState updateWeather() override;
  bool saveConfigItems(FILE* fp) override;

 private:
  StationView Look();
  // Adds the parameters of sensors the record now shows, taking the shown
  // ones away from clients meanwhile (to be defined again); true when any was.
  bool AddFittedParams(const StationView& view);
  void BuildStatus();
  void DefineShown();
  void DeleteShown();
  void TellRecordState(const StationView& view);
  // A message when the reason of the decision changes, and at every update
  // of the wait after an unsafe spell, with the seconds left.
  void TellReason(const StationView& view, int64_t now);

  ITextVectorProperty RecordTP{};
  IText RecordT[1]{};
  INumberVectorProperty StaleNP{};
  INumber StaleN[1]{};

  // WEATHER_STATUS is the driver's own: its overall state is the daemon's
  // decision, not the worst of the parameter lights.
  ILightVectorProperty StatusLP{};
  std::vector<ILight> statusL_;
  std::vector<const WeatherParam*> shown_;
  bool optionsDefined_ = false;
  std::string recordState_;  // "fresh", "stale", "unreadable": told on change
  std::string reasonKey_;    // the decision and its causes, as last told
  // WEATHER_STATUS is defined with the client: never set before, or a
  // client drops the set of a vector it does not know.
  bool statusDefined_ = false;
};

#endif
