// The library's own module handle, stored by the load notification.
#pragma once

#include "platform/platform.h"

namespace velk {

extern Module moduleHandle;

}  // namespace velk
