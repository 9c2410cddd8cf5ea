#pragma once

#include <string>

#include "runtime/clock.h"
#include "runtime/event_loop.h"

namespace qm {

// Native system services for tests: the wall clock starts at the real time
// (or whatever setEpochMs says) and then moves with `loop`'s virtual time, so
// advancing the loop advances the clock; without a loop it moves in real
// time. UUIDs are really random.
class NativeSystemServices : public SystemServices {
 public:
  explicit NativeSystemServices(const EventLoop* loop = nullptr);

  double epochMs() const override;
  std::string randomUuid() override;

  // From now on epochMs() reads `ms` (plus virtual time that passes later).
  void setEpochMs(double ms);

 private:
  // The time the clock moves with: the loop's, else the real clock's.
  double sourceMs() const;

  const EventLoop* loop_;
  double offsetMs_;  // epochMs() - sourceMs()
};

}  // namespace qm
