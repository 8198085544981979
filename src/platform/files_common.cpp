#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/files.hpp"
#include "platform/files_links.hpp"

namespace qivo::platform {

std::filesystem::path FileBehindLinks(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one lookup
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::filesystem::path TemporaryNameBeside(const std::filesystem::path& path, long processId) {
  // A random suffix, so a temporary file a crashed process left behind (its pid since reused)
  // never collides; seeded once per thread, as the status file is rewritten for every event.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path temp = path;
  temp += ".tmp" + std::to_string(processId) + "-" + std::to_string(random());
  return temp;
}

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error("open " + path.string() + ": " + std::strerror(errno != 0 ? errno : ENOENT));
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return base::Error("read " + path.string() + ": " + std::strerror(errno));
  return content.str();
}

}  // namespace qivo::platform
