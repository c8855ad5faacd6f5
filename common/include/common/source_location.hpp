// The caller's source location for log lines. std::source_location where the standard library
// has it; under clang 14 with libstdc++ 12 (no __builtin_source_location) the same interface over
// the compiler's __builtin_FILE/LINE/FUNCTION.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace common {
using source_location = std::source_location;
}  // namespace common
#else
namespace common {
class source_location {
 public:
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
}  // namespace common
#endif
