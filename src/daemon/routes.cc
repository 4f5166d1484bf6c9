#include "daemon/routes.h"

namespace vorn::daemon {

Routes BuildRoutes(ble::Device& device) {
  (void)device;
  Routes routes;
  return routes;
}

}  // namespace vorn::daemon
