#include "ui/widgets/ids.h"

#include <cstdint>

namespace qm::ui {

std::string uniqueId(std::string_view prefix) {
  // The client runs on one thread: a plain counter is enough.
  static std::uint64_t next = 1;
  std::string id(prefix);
  id += '-';
  id += std::to_string(next++);
  return id;
}

}  // namespace qm::ui
