// A VST3 module without JUCE that fails the moment a host asks it for its
// factory: SORVEL_FAULT_KIND 1 crashes (SIGSEGV), 2 never returns. Hosts call
// GetPluginFactory both when they scan and when they create, so the fault
// happens "on load". Only a scanner child process may ever load these.

#include <pluginterfaces/base/ipluginbase.h>
#include <csignal>
#include <unistd.h>

#ifndef SORVEL_FAULT_KIND
 #error "SORVEL_FAULT_KIND must be 1 (crash) or 2 (hang)"
#endif

#define SORVEL_FAULTY_EXPORT extern "C" __attribute__ ((visibility ("default")))

SORVEL_FAULTY_EXPORT bool ModuleEntry (void*) { return true; }
SORVEL_FAULTY_EXPORT bool ModuleExit() { return true; }

SORVEL_FAULTY_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
   #if SORVEL_FAULT_KIND == 1
    std::raise (SIGSEGV);
   #else
    for (;;)
        pause();
   #endif
    return nullptr;
}
