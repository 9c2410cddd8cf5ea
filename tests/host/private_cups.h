#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace qm::testing {

// A cupsd of the test's own in a temporary folder, reached through a local socket. While it
// lives, CUPS_SERVER points at it and HOME at an empty folder, so no user or system printer
// setting leaks in. Stopped and removed on destruction.
class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  const std::string& socketPath() const { return socket_; }

  // Adds an enabled raw queue sending to `deviceUri` (e.g. socket://127.0.0.1:PORT).
  void addRawPrinter(const std::string& name, const std::string& deviceUri);
  void setDefault(const std::string& name);
  // Makes the queue refuse new jobs (cupsreject).
  void rejectJobs(const std::string& name);
  // Stops the server early (the destructor is then a no-op for it).
  void stop();
  // Number of jobs the server knows of, finished or not.
  int jobCount() const;

 private:
  void runTool(const std::vector<std::string>& args);

  std::filesystem::path folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Stands in for a network receipt printer: accepts connections on 127.0.0.1 and keeps each
// connection's bytes as one received job.
class ByteSink {
 public:
  ByteSink();
  ~ByteSink();
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  int port() const { return port_; }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // Waits (at most `seconds`) until `count` jobs have been received; returns the jobs so far.
  std::vector<std::vector<std::uint8_t>> waitForJobs(std::size_t count, int seconds);

 private:
  void serve();

  int listener_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> jobs_;
  std::thread thread_;
};

}  // namespace qm::testing
