// Fuzz inputs reach the package readers as files, the way uploads do: one scratch folder per
// process, removed when it exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/componentpackages/validation.hpp"

namespace pendrall::fuzzing {

inline const std::filesystem::path& scratchFolder() {
  // Never destroyed: a static's destructor would run before the exit handler registered while it
  // was being built, which would then find no name to remove.
  static const std::filesystem::path* const folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pendrall-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

// Writes the input as `name` in the scratch folder and returns its path.
inline std::string writeInput(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = (scratchFolder() / name).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

// An uploaded package of `type` whose primary file holds the input.
inline componentpackages::Component packageOf(const std::string& type, const uint8_t* data,
                                              size_t size) {
  componentpackages::Component component;
  component.BaseName = "fuzz";
  component.PackageType = type;
  component.Primary.Name = "fuzz." + type;
  component.Primary.Path = writeInput(component.Primary.Name, data, size);
  component.Primary.Size = static_cast<int64_t>(size);
  component.SizeBytes = component.Primary.Size;
  return component;
}

}  // namespace pendrall::fuzzing
