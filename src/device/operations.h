// The four operations against the device. Each runs on the worker inside RunOperationFrame, reads
// only its context and shows everything through the events.
#pragma once

#include "device/operation.h"

namespace vid {

// Type 1: running mode, device ID and partitions.
OperationOutcome RunFirmwareInfoQuery(OperationContext& context, IOperationEvents& events);
// Type 0: reset into the boot loader if needed, announce the image, send numbered packets.
OperationOutcome RunCommandModeDownload(OperationContext& context, IOperationEvents& events);
// Type 2: the device's loader asks for the image piece by piece (AA 55 frames).
OperationOutcome RunDeviceRequestedDownload(OperationContext& context, IOperationEvents& events);
// Type 3: the tool pushes the image in "SY".."TC" packets.
OperationOutcome RunPushedPacketDownload(OperationContext& context, IOperationEvents& events);

}  // namespace vid
