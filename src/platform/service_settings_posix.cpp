#include "platform/service_settings.hpp"

namespace qivo::platform {

utils::Status LoadServiceSettings(const ServiceIdentity& /*identity*/) { return {}; }

}  // namespace qivo::platform
