/*
 * Derives the two device identifiers by hashing a fixed device text followed by a machine seed, so
 * equal inputs give equal identifiers. MakeDeviceIdentity() reads the seed once and passes each
 * text through StableUuid().
 */
#include "alpaca/identity.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

uint64_t Fnv1a(const std::string& text, uint64_t h) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Falls back to the host name when the file is missing or its first line is empty; renaming such a
// host changes its identifiers.
std::string MachineSeed() {
  std::ifstream f("/etc/machine-id");
  std::string id;
  if (f && std::getline(f, id) && !id.empty()) return id;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

std::string StableUuid(const std::string& seed) {
  uint64_t hi = Fnv1a(seed, 0xcbf29ce484222325ull);
  // Starts from the first hash and adds a byte, so the halves differ.
  uint64_t lo = Fnv1a(seed + "\x01", hi ^ 0x9e3779b97f4a7c15ull);
  // Version 8 (made by this program's own rule), RFC variant.
  hi = (hi & ~0xF000ull) | 0x8000ull;
  // Forces the top two bits to 10: a leading 0xff becomes 0xbf.
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char buf[40];
  snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
           static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
           static_cast<unsigned>(lo >> 48),
           static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

DeviceIdentity MakeDeviceIdentity(const std::string& version) {
  const std::string seed = MachineSeed();
  DeviceIdentity id;
  id.version = version;
  id.conditionsId = StableUuid("plim observingconditions 0 " + seed);
  id.safetyId = StableUuid("plim safetymonitor 0 " + seed);
  return id;
}
