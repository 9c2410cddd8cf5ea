#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Wall-clock time and randomness, swappable so tests are repeatable.
class SystemServices {
 public:
  virtual ~SystemServices() = default;
  // Milliseconds since the Unix epoch (Date.now()).
  virtual double epochMs() const = 0;
  // A random version-4 UUID in lower-case 8-4-4-4-12 form (crypto.randomUUID).
  virtual std::string randomUuid() = 0;
};

SystemServices& systemServices();
void installSystemServices(SystemServices* services);

inline double epochMs() { return systemServices().epochMs(); }
inline std::string randomUuid() { return systemServices().randomUuid(); }

}  // namespace qm
