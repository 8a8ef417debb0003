// Facts that identify this installation of the operating system, for the hardware identifier.
#pragma once

#include <cstdint>
#include <string>

namespace zor::platform {

// The installation's machine identifier as text (the machine GUID on Windows,
// /etc/machine-id or /var/lib/dbus/machine-id on Linux); empty when there is none.
std::string machineIdText();

// A stable 32-bit number of the system volume (the volume serial on Windows, the root file
// system's id on Linux); 0 when it cannot be read.
std::uint32_t systemVolumeNumber();

}  // namespace zor::platform
