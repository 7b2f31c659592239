// What the program says on standard error at exit about the last device
// error: the device, the system's reason and a hint where one helps.
#pragma once

#include <string>

#include "shared/device_fault.h"

namespace talvex {

// "talvex: /dev/ttyUSB0: Permission denied (is the user in the dialout
// group?)". Empty for errors that are not about the serial device.
// deviceNamed: the device was named with --device or the settings key,
// not by the port's variable.
std::string deviceErrorMessage(const DeviceFault& fault, bool deviceNamed = false);

}  // namespace talvex
