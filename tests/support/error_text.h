#pragma once

#include <exception>
#include <string>

namespace qm::testing {

// The message of a captured error: what() of a std::exception, or a fixed text for anything
// else, so tests can compare what an error handler received.
inline std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "(not a std::exception)";
  }
}

}  // namespace qm::testing
