// The entry points libindidriver calls; its own main() runs the loop.
#include <libindi/indidevapi.h>

#include <memory>

#include "indi/plim_weather.h"

namespace {
// The one device of the process, made before main() runs, so the entry points below can use it
// without a null check.
std::unique_ptr<PlimWeather> gDevice(new PlimWeather());
}

void ISGetProperties(const char* dev) { gDevice->ISGetProperties(dev); }

void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
  gDevice->ISNewSwitch(dev, name, states, names, n);
}

// PlimWeather takes the record path here and the stale age through ISNewNumber; other names go on
// to the base class.
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
  gDevice->ISNewText(dev, name, texts, names, n);
}

void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
  gDevice->ISNewNumber(dev, name, values, names, n);
}

// Defined because libindidriver expects the symbol; a BLOB sent to this driver is ignored.
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
               char* formats[], char* names[], int n) {
  INDI_UNUSED(dev);
  INDI_UNUSED(name);
  INDI_UNUSED(sizes);
  INDI_UNUSED(blobsizes);
  INDI_UNUSED(blobs);
  INDI_UNUSED(formats);
  INDI_UNUSED(names);
  INDI_UNUSED(n);
}

void ISSnoopDevice(XMLEle* root) { gDevice->ISSnoopDevice(root); }
