// The hardware identifier sent as "hwid" with every sign-in and game-token request: a short,
// stable fingerprint of this operating-system installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zor {

// First 32 lowercase hex digits of SHA-256("zor-kl|" + machineId + "|" + volumeNumber).
std::string hardwareIdFrom(std::string_view machineId, std::uint32_t volumeNumber);

// hardwareIdFrom this machine's id and system volume; missing sources count as "" and 0.
std::string hardwareId();

}  // namespace zor
