#include "plugin/module.h"

namespace velk {

Module moduleHandle = nullptr;

}  // namespace velk
