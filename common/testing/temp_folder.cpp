/*
 * Makes a uniquely named folder under the system's temporary directory, writes files into it on
 * request, and removes the whole tree when the object goes.
 */
#include "common/temp_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace common::testing {

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  namespace fs = std::filesystem;
  // The error_code overloads keep failures here from throwing out of the destructor.
  std::error_code ignored;
  // Read-only folders left by a test that checks a refusal must not stop the clean-up.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::error_code each;
    // Rights are added before the iterator steps into the folder. Links are left alone because
    // permissions follows them and would change a folder elsewhere.
    if (it->is_directory(each) && !it->is_symlink(each))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, each);
  }
  fs::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::filesystem::path& name, std::string_view content) const {
  const std::filesystem::path target = path_ / name;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing here brings out a failed write that would otherwise surface only in the stream's
  // destructor, unseen.
  if (!out.flush()) throw std::runtime_error("write " + target.string() + " failed");
  return target.string();
}

}  // namespace common::testing
