/*
 * Creates and removes the private folders tests work in, switches the working folder, and reads
 * and writes whole files. Cleanup happens in destructors and uses the error_code overloads, so a
 * failed removal or return to the previous folder does not throw while a test unwinds.
 */
#include "support/temp_folder.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qivo::testing {

TempFolder::TempFolder(const std::filesystem::path& base, const std::string& prefix) {
  // create_directory reports whether it made the folder, so two tests never share one.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // A name already taken makes create_directory return false and another number is drawn; other
  // failures throw at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (prefix + "-" + std::to_string(random() % 1000000000));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

FastFolder::FastFolder()
    : TempFolder(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                           : std::filesystem::temp_directory_path(),
                 "qivo-e2e") {}

// The previous folder is saved before the change, so a failed change throws with nothing to undo.
WorkingFolder::WorkingFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

// A file that does not open reads as "", the same as an empty one.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace qivo::testing
