#pragma once

#include <filesystem>
#include <string>

namespace qivo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path(), "qivo-test") {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 protected:
  // A fresh folder under `base`, named `prefix` and a random suffix.
  TempFolder(const std::filesystem::path& base, const std::string& prefix);

 private:
  std::filesystem::path path_;
};

// A temporary folder in memory (/dev/shm) where the system has it, since the agent rewrites its
// status file durably after every event and a disk would make the tests measure the disk.
class FastFolder : public TempFolder {
 public:
  FastFolder();
};

// Changes the working folder for the lifetime of the object (the agent resolves ./logs,
// ./status and config.json against it).
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace qivo::testing
