#pragma once

#include <audio_engine/engine/EngineBehaviour.h>

namespace sorvel
{

/**
    The application's answers to the audio engine's start-up questions. A
    headless run (batch processing from the command line, the built-in test
    runs; see isHardwareDisabledForTests) never opens, probes or sets up an
    audio device; every other run gets the engine's normal device handling.
    Nothing is cached: a switch changed after start-up changes later answers.
*/
class SorvelEngineBehaviour : public audioengine::EngineBehaviour
{
public:
    /** False in a headless run (with a trace line), else true. */
    bool autoInitialiseDeviceManager() override;

    /** False in a headless run (with a trace line), else true. */
    bool shouldOpenAudioInputByDefault() override;

    /** False in a headless run: the engine then holds no hardware device manager at all. */
    bool shouldEnableHardwareDevices() override;
};

} // namespace sorvel
