#pragma once

#include <filesystem>

namespace qivo::main {

// Where the process works before start-up changes to the data folder, so that the errors of a
// service-control verb (and of the steps before start-up) reach the agent's own logs: the
// starting folder when it is the agent's data folder; else the data folder (made when missing).
// A verb typed in a user's home or in / writes nothing there. When the data folder cannot be
// entered, the process stays where it started. Returns the folder it works in.
std::filesystem::path EnterAgentFolder();

}  // namespace qivo::main
