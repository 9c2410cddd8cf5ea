/*
 * Replaces a file's contents so that the target holds either the old or the new contents. The new
 * contents go to a mkstemp temporary beside the target, which is flushed and renamed over it, and
 * then the folder is flushed. The temporary is named ".<target name>.tmp-" plus six characters
 * from mkstemp; removeUnfinishedWrites deletes the regular files in a folder that have this shape.
 * Each failure throws std::runtime_error naming the step, the path and strerror(errno).
 */
#include "platform/linux/posix_file_storage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";
// mkstemp replaces exactly six trailing X characters.
constexpr std::size_t kRandomPart = 6;  // mkstemp's XXXXXX

[[noreturn]] void fail(const std::string& what, const fs::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

// write may take fewer bytes than asked, so the loop continues from where it stopped; EINTR is
// retried.
void writeAll(int fd, std::string_view contents, const fs::path& file) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", file);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Whether `fileName` is one of the temporary files writeAtomically makes (".<target>.tmp-XXXXXX").
bool isTemporaryName(std::string_view fileName) {
  // The shortest match is a dot, one name character, the five-character marker and the six random
  // characters: ".a.tmp-Ab12Cd" is 13 long.
  if (fileName.size() < 1 + kTemporaryMarker.size() + kRandomPart + 1 || fileName.front() != '.') {
    return false;
  }
  // The marker must end six characters before the end. For ".notes.json.tmp-Ab12Cd" (22 long), the
  // substring at 22-6-5 = 11 is ".tmp-".
  return fileName.substr(fileName.size() - kRandomPart - kTemporaryMarker.size(),
                         kTemporaryMarker.size()) == kTemporaryMarker;
}

}  // namespace

void PosixFileStorage::writeAtomically(const fs::path& file, std::string_view contents) {
  // A bare file name takes "." as its folder, so the temporary lands in the current directory.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temporary =
      (folder / ("." + file.filename().string() + std::string(kTemporaryMarker) + "XXXXXX"))
          .string();
  // mkstemp rewrites the XXXXXX in temporary's buffer, so temporary then holds the real name used
  // by unlink and rename.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail("cannot create a temporary file beside", file);
  // If the write or the flush fails, the descriptor is closed and the temporary removed before
  // rethrowing; the target is untouched.
  try {
    writeAll(fd, contents, temporary);
    if (::fsync(fd) != 0) fail("cannot flush", temporary);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    fail("cannot close", temporary);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    fail("cannot replace", file);
  }
  // The rename itself is durable only once the folder is flushed.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // The folder flush is best effort: failing to open or flush it throws nothing, because the
  // rename has already succeeded.
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

void PosixFileStorage::removeUnfinishedWrites(const fs::path& folder) {
  // A folder that cannot be opened yields no entries; is_regular_file and remove report through
  // error, so a file that cannot be removed is left.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && isTemporaryName(entry.path().filename().string())) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace qm
