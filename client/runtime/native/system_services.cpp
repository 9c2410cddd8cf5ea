/*
 * Provides a wall clock that is a fixed offset from a source time, the loop's virtual now() when a
 * loop was given, else the real clock, and version 4 UUIDs from getrandom. The constructor sets
 * the offset so epochMs starts at real time; setEpochMs only changes the offset, so virtual time
 * passing later still adds on top.
 */
#include "runtime/native/system_services.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace qm {
namespace {

double realEpochMs() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void fillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      // Interrupted by a signal: retry; any other error throws.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

NativeSystemServices::NativeSystemServices(const EventLoop* loop)
    : loop_(loop), offsetMs_(realEpochMs() - sourceMs()) {}

double NativeSystemServices::sourceMs() const { return loop_ ? loop_->now() : realEpochMs(); }

double NativeSystemServices::epochMs() const { return offsetMs_ + sourceMs(); }

// Example: setEpochMs(5000) at now() 200 stores 4800; after advanceBy(100) epochMs() reads 5100.
void NativeSystemServices::setEpochMs(double ms) { offsetMs_ = ms - sourceMs(); }

std::string NativeSystemServices::randomUuid() {
  unsigned char bytes[16];
  fillRandom(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string uuid;
  uuid.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid.push_back('-');
    uuid.push_back(kHex[bytes[i] >> 4]);
    uuid.push_back(kHex[bytes[i] & 0x0f]);
  }
  return uuid;
}

}  // namespace qm
