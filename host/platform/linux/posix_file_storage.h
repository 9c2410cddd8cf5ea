#pragma once

#include "core/file_storage.h"

namespace qm {

// FileStorage on POSIX: a temporary file beside the target (".<name>.tmp-XXXXXX", from mkstemp)
// is written and flushed with fsync, renamed over the target, and the folder entry is flushed.
class PosixFileStorage : public FileStorage {
 public:
  void writeAtomically(const std::filesystem::path& file, std::string_view contents) override;
  void removeUnfinishedWrites(const std::filesystem::path& folder) override;
};

}  // namespace qm
