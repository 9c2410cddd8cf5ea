#pragma once

#include <filesystem>
#include <string_view>

namespace qm {

// Durable file writes, as the platform makes them. The key-value store and the updater write
// through it, so that host/core holds no operating-system call of its own.
class FileStorage {
 public:
  virtual ~FileStorage() = default;

  // Writes `contents` to `file` so that a crash at any moment leaves either the old file or the
  // new one, never a mix, and the new one is on disk when the call returns. Throws
  // std::runtime_error with the reason; the old file is then left as it was.
  virtual void writeAtomically(const std::filesystem::path& file, std::string_view contents) = 0;

  // Removes from `folder` the temporary files of writes that a crash or power cut left
  // unfinished; other files stay. A missing folder is not an error.
  virtual void removeUnfinishedWrites(const std::filesystem::path& folder) = 0;
};

}  // namespace qm
