#pragma once

#include <audio_engine/engine/EngineBehaviour.h>

/** The behaviour of test engines built without audio hardware: the engine
    neither creates a device manager nor opens, scans or sets up any device.
    Every other answer keeps the engine's default. */
class HeadlessTestEngineBehaviour : public audioengine::EngineBehaviour
{
public:
    bool autoInitialiseDeviceManager() override     { return false; }
    bool shouldOpenAudioOutputByDefault() override  { return false; }
    bool shouldOpenAudioInputByDefault() override   { return false; }
    bool shouldEnableHardwareDevices() override     { return false; }
    bool shouldScanDevicesAtStartup() override      { return false; }
};
