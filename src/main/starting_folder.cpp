/*
 * Moves the process into the agent's data folder unless it is already there.
 */
#include "main/starting_folder.hpp"

#include <system_error>

#include "main/startup.hpp"
#include "platform/service_manager.hpp"

namespace qivo::main {

std::filesystem::path EnterAgentFolder() {
  std::error_code ec;
  const std::filesystem::path starting = std::filesystem::current_path(ec);
  auto executable = platform::ExecutablePath();
  if (!executable) return starting;
  const std::filesystem::path data = DataFolder(executable->parent_path());
  // A data folder that does not exist yet makes the comparison false, so it is created below.
  if (!ec && std::filesystem::equivalent(starting, data, ec)) return starting;
  std::filesystem::create_directories(data, ec);
  // A creation error is dropped; entering the folder decides.
  ec.clear();
  std::filesystem::current_path(data, ec);
  if (ec) return starting;
  return std::filesystem::current_path(ec);
}

}  // namespace qivo::main
