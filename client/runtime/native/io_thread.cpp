#include "runtime/native/io_thread.h"

#include <cstdio>
#include <exception>

namespace qm {

IoThread::IoThread()
    : work_(context_.get_executor()), thread_([this] {
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& error) {
            // A throwing handler must not take the transport down with it.
            std::fprintf(stderr, "IoThread: handler failed: %s\n", error.what());
          }
        }
      }) {}

IoThread::~IoThread() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace qm
