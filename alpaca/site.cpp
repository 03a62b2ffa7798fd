/*
 * Takes the station's position from the key=value lines ahead of the first section. ReadSite first
 * gathers both texts and converts them after the loop, so a repeated key counts with its last
 * value, and a missing key or unreadable file leaves an empty text, which Number refuses.
 */
#include "alpaca/site.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

// A configuration is a few kilobytes; the site is in its first lines.
constexpr int kMaxLinesLooked = 200;

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool Number(const std::string& text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  // Text after the number, as in "52.1N", leaves end short of the terminator. strtod also accepts
  // "nan", which would slip through both range comparisons, so isfinite is needed.
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

Site ReadSite(const std::string& configPath) {
  Site site;
  std::ifstream f(configPath);
  std::string line, lat, lon;
  for (int n = 0; n < kMaxLinesLooked && std::getline(f, line); ++n) {
    line = Trim(line);
    if (!line.empty() && line[0] == '[') break;  // the top ends at the first section
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    if (key == "Latitude") lat = Trim(line.substr(eq + 1));
    if (key == "Longitude") lon = Trim(line.substr(eq + 1));
  }
  // A good latitude is stored even when the longitude then fails, so readers must test known
  // before using either.
  if (Number(lat, -90, 90, &site.latitude) && Number(lon, -180, 180, &site.longitude)) {
    // One zero is a real place: latitude 0 with longitude 32.5 lies on the equator and is known.
    site.known = site.latitude != 0 || site.longitude != 0;
  }
  return site;
}
