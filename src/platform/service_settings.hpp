#pragma once

#include "base/error.hpp"
#include "platform/service_unit.hpp"

namespace qivo::platform {

// Takes the settings an installer stored for the service into this process's environment, where
// the agent reads them (QIVOSYNC_MYSQL_PSWD, QIVOSYNC_SCHEMA_HOST, ...). A variable the process
// already has keeps its value, and an empty stored value counts as unset.
//
// Windows: the text values named QIVOSYNC_* of the service's Parameters key
// (HKLM\SYSTEM\CurrentControlSet\Services\<name>\Parameters), which the MSI writes. The service
// manager applies new system variables only after a reboot, so the installer cannot use them.
// Linux: nothing; systemd hands the service its environment file.
//
// No Parameters key (an agent installed with its own `install` verb, or a console run) is no
// error.
[[nodiscard]] base::Status LoadServiceSettings(const ServiceIdentity& identity);

}  // namespace qivo::platform
