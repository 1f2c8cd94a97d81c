#pragma once

namespace sorvel
{

/** True when the process must behave as a headless run: the GUI switches
    (SORVEL_ENABLE_UI_TESTS, SORVEL_GUI_ONLY) always win; otherwise any of
    SORVEL_RUN_UNITTESTS, SORVEL_FORCE_HEADLESS_TESTS, SORVEL_HEADLESS or
    SORVEL_HEADLESS_REQUESTED makes it headless. Nothing is cached, so the
    dispatcher can switch modes between the headless and the GUI test pass. */
bool isHeadlessTestEnvironment();

/** The same decision under the name most callers use. */
bool isHeadlessRunEnvironment();

/** The strict GUI-mode switch: SORVEL_GUI_ONLY or SORVEL_ENABLE_UI_TESTS
    holding exactly "1" (trimmed). */
bool isUiTestModeEnabled();

/** True when audio hardware must stay untouched: a test or headless switch
    (SORVEL_FORCE_HEADLESS_TESTS, SORVEL_HEADLESS, SORVEL_HEADLESS_REQUESTED,
    SORVEL_RUN_UNITTESTS) is on and neither hardware switch
    (SORVEL_ENABLE_HARDWARE_DEVICES, SORVEL_ENABLE_HARDWARE_TESTS) is.
    Start-up skips the audio device set-up then; test engines are built
    without devices. Read anew on every call. */
bool isHardwareDisabledForTests();

} // namespace sorvel
