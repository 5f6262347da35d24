/*
 * Gives the core's own error codes a category and texts, so that an Errc can travel in the same
 * std::error_code as a system error.
 */
#include "vamu/error.h"

#include <string>

namespace vamu {

namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "vamu"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::not_regular_file: return "not a regular file";
      case Errc::file_changed: return "changed while it was being read";
      case Errc::output_exists: return "exists";
      case Errc::write_protected: return "write-protected";
      case Errc::not_settled: return "declined once it was read";
      case Errc::changed_since_seen: return "changed since the run began";
    }
    return "unknown error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& CoreCategory() {
  // Error categories compare by address, so all codes must share this one object; it is built on
  // the first call, once even with several threads.
  static const Category category;
  return category;
}

std::error_code make_error_code(Errc code) { return {static_cast<int>(code), CoreCategory()}; }

}  // namespace vamu
