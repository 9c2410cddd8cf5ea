#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm::testing {

// Starts `args` (the program looked up on PATH) with this process's environment, its standard
// output and error appended to `log`. Throws std::runtime_error when it cannot be started.
pid_t spawnLogged(const std::vector<std::string>& args, const std::filesystem::path& log);

// Waits at most `seconds` for `pid` to end; true, with its wait status in `status`, when it did.
bool waitForExit(pid_t pid, int seconds, int* status);

// Runs `args` to its end like spawnLogged; a program still running after `seconds` is killed.
// Returns its wait status, or nullopt when it had to be killed.
std::optional<int> runLogged(const std::vector<std::string>& args, const std::filesystem::path& log,
                             int seconds);

}  // namespace qm::testing
