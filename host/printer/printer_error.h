// The failure of a printer operation. Its text is the French message that the
// page will show, in UTF-8; it is caught once, at the worker's boundary.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class PrinterError : public std::runtime_error {
 public:
  explicit PrinterError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace host
