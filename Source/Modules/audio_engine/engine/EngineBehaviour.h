#pragma once

namespace audioengine
{

/**
    Policy questions the engine asks while it starts. Answers are not cached:
    each is asked when the engine needs it. Every answer defaults to true.
*/
class EngineBehaviour
{
public:
    virtual ~EngineBehaviour() = default;

    /** Opens the default audio device when the engine is constructed. */
    virtual bool autoInitialiseDeviceManager()      { return true; }

    /** Output side of the default device set-up (asked only when the device manager is initialised at start-up). */
    virtual bool shouldOpenAudioOutputByDefault()   { return true; }

    /** Input side of the default device set-up (asked only when the device manager is initialised at start-up). */
    virtual bool shouldOpenAudioInputByDefault()    { return true; }

    /** False: the engine never creates a hardware device manager. */
    virtual bool shouldEnableHardwareDevices()      { return true; }

    /** Refreshes the device lists while the engine starts. */
    virtual bool shouldScanDevicesAtStartup()       { return true; }
};

} // namespace audioengine
