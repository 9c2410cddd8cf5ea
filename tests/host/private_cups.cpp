/*
 * Runs a throwaway cupsd for host tests and a loopback TCP receiver that plays a network receipt
 * printer. The PrivateCups constructor builds a temporary tree with config files, points the CUPS
 * client library and the environment at a Unix socket inside it, spawns cupsd in the foreground,
 * and waits until that socket accepts connections; queue changes then go through the lpadmin and
 * cupsreject tools. ByteSink accepts connections on a background thread and stores each
 * connection's bytes as one job, handing jobs to waiters through a mutex and condition variable.
 */
#include "private_cups.h"

#include <chrono>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include "child_process.h"

namespace qm::testing {
namespace fs = std::filesystem;
namespace {

// Probes whether cupsd is listening yet by connecting once to its socket; the connection is closed
// straight away.
bool canConnect(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most the size of sun_path minus one, so the zero-filled address keeps a terminating
  // NUL; a longer path is cut short.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

PrivateCups::PrivateCups() {
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder's path.
  std::string pattern = (fs::temp_directory_path() / "qm-cups-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  socket_ = (folder_ / "cups.sock").string();
  // The backends run as the unprivileged lp user: they must reach the spooled files.
  ::chmod(folder_.c_str(), 0755);
  // The folders that cups-files.conf below names as roots, logs and home.
  for (const char* dir : {"etc/ppd", "spool/tmp", "cache", "state/certs", "log", "home"}) {
    fs::create_directories(folder_ / dir);
  }
  // Only when an lp group exists do the spool folders go to root:lp; the chown result is ignored,
  // and spool/tmp also gets the sticky bit.
  if (const group* lp = ::getgrnam("lp")) {
    for (const char* dir : {"spool", "spool/tmp"}) {
      (void)!::chown((folder_ / dir).c_str(), 0, lp->gr_gid);
    }
    ::chmod((folder_ / "spool").c_str(), 0710);
    ::chmod((folder_ / "spool/tmp").c_str(), 01770);
  }
  // Listens only on the private socket, allows every location and uses no authentication, with
  // browsing and the web interface off.
  std::ofstream(folder_ / "cupsd.conf") << "Listen " << socket_ << "\n"
                                        << "LogLevel warn\nWebInterface No\nBrowsing No\n"
                                        << "DefaultAuthType None\n"
                                        << "<Location />\n  Order allow,deny\n  Allow all\n"
                                        << "</Location>\n<Policy default>\n  <Limit All>\n"
                                        << "    Order deny,allow\n  </Limit>\n</Policy>\n";
  // Every writable path lives under the temporary folder, while server binaries and data come from
  // the system install.
  const std::string root = folder_.string();
  std::ofstream(folder_ / "cups-files.conf")
      << "ServerRoot " << root << "/etc\nRequestRoot " << root << "/spool\nTempDir " << root
      << "/spool/tmp\nCacheDir " << root << "/cache\nStateDir " << root << "/state\n"
      << "AccessLog " << root << "/log/access_log\nErrorLog " << root << "/log/error_log\n"
      << "PageLog " << root << "/log/page_log\nServerBin /usr/lib/cups\n"
      << "DataDir /usr/share/cups\nFileDevice No\nSandboxing Relaxed\n";

  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
  ::setenv("HOME", (folder_ / "home").c_str(), 1);
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");
  // cupsSetServer covers this process's CUPS client calls; CUPS_SERVER covers the tools and
  // children started later. Unsetting PRINTER and LPDEST keeps a user's chosen destination from
  // overriding the server's default.
  cupsSetServer(socket_.c_str());

  // -f keeps cupsd in the foreground, so pid_ is the server itself and stop can signal and reap
  // it.
  pid_ = spawnLogged({"cupsd", "-f", "-c", (folder_ / "cupsd.conf").string(), "-s",
                      (folder_ / "cups-files.conf").string()},
                     folder_ / "log/cupsd.out");
  // Polls every 10 ms for at most 1000 attempts, about ten seconds, before giving up.
  for (int attempt = 0; attempt < 1000 && !canConnect(socket_); ++attempt) ::usleep(10 * 1000);
  if (!canConnect(socket_)) {
    // Stops the spawned server before throwing, since a throwing constructor never runs the
    // destructor.
    stop();
    throw std::runtime_error("the private cupsd did not start");
  }
}

PrivateCups::~PrivateCups() {
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Repeat calls return at once because pid_ becomes -1; if waitForExit reports no exit after
// SIGTERM, SIGKILL and a blocking waitpid reap the process.
void PrivateCups::stop() {
  if (pid_ <= 0) return;
  int status = 0;
  ::kill(pid_, SIGTERM);
  if (!waitForExit(pid_, 10, &status)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void PrivateCups::runTool(const std::vector<std::string>& args) {
  // nullopt means the tool did not finish within the limit; otherwise it must exit normally with
  // code zero.
  const std::optional<int> status = runLogged(args, folder_ / "log/tools.out", 30);
  if (!status) throw std::runtime_error(args[0] + " did not finish");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error(args[0] + " failed; see " + (folder_ / "log/tools.out").string());
  }
}

void PrivateCups::rejectJobs(const std::string& name) {
  runTool({"cupsreject", "-r", "out of paper", name});
}

void PrivateCups::addRawPrinter(const std::string& name, const std::string& deviceUri) {
  runTool({"lpadmin", "-p", name, "-E", "-v", deviceUri, "-m", "raw"});
}

void PrivateCups::setDefault(const std::string& name) { runTool({"lpadmin", "-d", name}); }

int PrivateCups::jobCount() const {
  cups_job_t* jobs = nullptr;
  // Asks the default connection, which cupsSetServer points at the private server, for jobs in
  // every state; an error count of -1 is returned as is.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(count, jobs);
  return count;
}

ByteSink::ByteSink() {
  // The zeroed address leaves port 0, so the kernel picks a free loopback port and getsockname
  // reads it back.
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the byte sink cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the listener and port_ are ready.
  thread_ = std::thread([this] { serve(); });
}

// serve notices the flag within one 50 ms poll, but a connection still being read can hold the
// join up to 10 s per idle wait.
ByteSink::~ByteSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.join();
  ::close(listener_);
}

void ByteSink::serve() {
  // Polls with a short timeout so that the destructor's stop request is seen promptly.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd ready{listener_, POLLIN, 0};
    // Timeouts and poll errors both loop back to the stop check.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    std::vector<std::uint8_t> job;
    std::uint8_t buffer[4096];
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 10000) <= 0) break;  // a stalled sender ends the job
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      // End of stream or a read error ends the job.
      if (got <= 0) break;
      job.insert(job.end(), buffer, buffer + got);
    }
    ::close(connection);
    // A job is stored even when empty, so a connection that sent nothing still counts toward
    // waitForJobs.
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    changed_.notify_all();
  }
}

std::vector<std::vector<std::uint8_t>> ByteSink::waitForJobs(std::size_t count, int seconds) {
  std::unique_lock lock(mutex_);
  // Returns a copy of all jobs on success or timeout alike; after a timeout fewer than `count`
  // come back, so callers must check the size.
  changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return jobs_.size() >= count; });
  return jobs_;
}

}  // namespace qm::testing
