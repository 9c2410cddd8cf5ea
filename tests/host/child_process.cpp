/*
 * Runs helper programs for the host tests with their output captured in a log file. spawnLogged
 * starts one with posix_spawnp, and waitForExit polls it until a deadline. runLogged joins the
 * two, and a child still running at the limit gets SIGKILL and is reaped so it does not linger as
 * a zombie.
 */
#include "child_process.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm::testing {

pid_t spawnLogged(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<char*> argv;
  // posix_spawnp takes a null-terminated array of char*; the cast only fits that signature, and
  // args must outlive the spawn call.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Opening the log as descriptor 1 and then duplicating it onto 2 sends stdout and stderr to the
  // same appended file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

bool waitForExit(pid_t pid, int seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes each poll return at once; with a 10 ms sleep between polls, the wait ends
    // within about one poll interval after the deadline.
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    ::usleep(10 * 1000);
  }
  return false;
}

std::optional<int> runLogged(const std::vector<std::string>& args, const std::filesystem::path& log,
                             int seconds) {
  const pid_t pid = spawnLogged(args, log);
  int status = 0;
  if (waitForExit(pid, seconds, &status)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

}  // namespace qm::testing
