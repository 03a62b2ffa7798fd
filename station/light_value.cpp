#include <cmath>

#include "station/tvl_record.h"

double getLightSensorSValue(sharedDataType* station) {
  if (station == nullptr) return 0.0;
  if (!station->tsl237Present) return static_cast<double>(station->ldrLight.Get());
  long f = station->tslFreq.Get();
  // No count (or none that gives a finite brightness) is as unknown as one at
  // the error value: the logarithm below has no finite value for it.
  if (f >= station->TSL237Error || f <= 0) return static_cast<double>(station->UnknownSQV);
  double v = station->DarkReferenceValue -
             station->SQMGain * log10(static_cast<double>(station->PulsesIn1Hz) / static_cast<double>(f));
  if (!std::isfinite(v)) return static_cast<double>(station->UnknownSQV);
  return (v - 0.042) + 0.00212 * (station->ambientTemp.Get() / 100.0);
}
