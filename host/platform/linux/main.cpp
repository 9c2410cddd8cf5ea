// The desktop host program: builds its configuration on a worker thread with an 8 MiB stack,
// then creates the window and runs the event loop.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <pthread.h>
#include <string>

#include "core/config.h"
#include "platform/linux/linux_host.h"

// The built-in icon's bytes run from qm_default_icon up to, not including, qm_default_icon_end, so
// their count is the difference of the two addresses.
extern "C" const std::uint8_t qm_default_icon[];
extern "C" const std::uint8_t qm_default_icon_end[];

namespace {

// What the worker thread hands back: either config is set, or error holds the caught exception's
// message.
struct ConfigBuild {
  std::optional<qm::HostConfig> config;
  std::string error;
};

void* buildConfig(void* state) {
  auto* build = static_cast<ConfigBuild*>(state);
  try {
    build->config = qm::buildHostConfig(qm::bundledAssets());
  } catch (const std::exception& error) {
    build->error = error.what();
  }
  return nullptr;
}

// Both a configuration that cannot be built and an exception from the running host end the process
// with exit code 101.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  ConfigBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // buildHostConfig runs on its own thread so that it gets an 8 MiB stack, whatever size the main
  // thread's stack has.
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, buildConfig, &build);
  pthread_attr_destroy(&attributes);
  if (created != 0) stop("unable to create thread with 8MiB stack");
  // The thread is joined before build is read, so its writes to config and error are complete and
  // visible here.
  pthread_join(thread, nullptr);
  if (!build.config) stop("the host configuration could not be built: " + build.error);

  try {
    const std::span<const std::uint8_t> icon(
        qm_default_icon, static_cast<std::size_t>(qm_default_icon_end - qm_default_icon));
    return qm::runLinuxHost(*build.config, icon, argc, argv);
  } catch (const std::exception& error) {
    stop(std::string("error while running Quillmart: ") + error.what());
  }
}
