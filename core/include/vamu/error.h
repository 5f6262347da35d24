// The one error type of the core, the file layer and what is built on them:
// std::error_code. A failure of the system is an errno value in the
// generic category (the file layer gives Windows' own codes as the errno
// value they mean); a failure of the core's own is one of Errc below, in
// the core's category. Each category words its codes in message(); a
// front end may word a few with more context (what it was doing), never
// with less.
#ifndef VAMU_ERROR_H
#define VAMU_ERROR_H

#include <system_error>

namespace vamu {

enum class Errc {
  // An input or output that exists but is no regular file (a folder, FIFO,
  // device...).
  not_regular_file = 1,
  // A file that changed (grew, shrank, or was replaced) while it was being
  // read; nothing was written or cut.
  file_changed,
  // An existing output that the options do not let the operation replace;
  // it is kept as it was.
  output_exists,
  // A write-protected file (no write bit, or the read-only attribute) that
  // the options do not force: an existing output or an input to cut in
  // place. It is kept as it was.
  write_protected,
  // A restore whose RestoreOptions::settle, or a trim whose
  // TrimOptions::accept, declined the image once it was read; nothing was
  // written.
  not_settled,
  // An input that is no longer the file the caller saw before the
  // operation began (ProgressOptions::seen); nothing was written.
  changed_since_seen,
};

const std::error_category& CoreCategory();
std::error_code make_error_code(Errc code);

// An errno value as an error (0: none).
inline std::error_code ErrnoError(int value) { return std::error_code(value, std::generic_category()); }

}  // namespace vamu

namespace std {
template <>
struct is_error_code_enum<vamu::Errc> : true_type {};
}  // namespace std

#endif  // VAMU_ERROR_H
