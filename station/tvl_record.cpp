#include "station/tvl_record.h"

const char* const swStatusTxt[3] = {"Open", "Closed", "-"};
const char* const cloudyTypeTxt[4] = {"Clear", "Cloudy", "Overcast", "Unknown"};
const char* const rainTypeTxt[4] = {"Dry", "Wet", "Rain", "Unknown"};
const char* const lightTypeTxt[4] = {"Dark", "Light", "Very light", "Unknown"};
const char* const windTypeTxt[4] = {"Calm", "Windy", "Very Windy", "Unknown"};
const char* const humTypeTxt[4] = {"Dry", "Normal", "Humid", "Unknown"};
const char* const presTypeTxt[4] = {"Low", "Normal", "High", "Unknown"};

const char* safeConditionTypeToString(int c) {
  if (c == scSafe) return "Safe";
  if (c == scUnsafe) return "Unsafe";
  return "Unknown";
}

const char* ClassText(const char* const table[4], int cls) {
  if (cls < 0 || cls > 3) return table[3];
  return table[cls];
}
