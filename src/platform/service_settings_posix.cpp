#include "platform/service_settings.hpp"

namespace qivo::platform {

base::Status LoadServiceSettings(const ServiceIdentity& /*identity*/) { return {}; }

}  // namespace qivo::platform
