/*
 * Derives the hardware id by hashing a fixed prefix, the machine id and the volume number, and
 * keeping half of the hex digest.
 */
#include "account/hardware_id.h"

#include "platform/machine.h"
#include "storage/digest.h"

namespace zor {

std::string hardwareIdFrom(std::string_view machineId, std::uint32_t volumeNumber) {
    std::string input = "zor-kl|";
    input += machineId;
    input += '|';
    input += std::to_string(volumeNumber);
    return sha256Hex(input).substr(0, 32);
}

std::string hardwareId() {
    return hardwareIdFrom(platform::machineIdText(), platform::systemVolumeNumber());
}

}  // namespace zor
