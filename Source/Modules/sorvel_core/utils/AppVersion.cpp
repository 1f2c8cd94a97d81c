#include "AppVersion.h"

#include "SorvelVersion.h"

namespace sorvel
{

juce::String getVersionString()
{
    return SORVEL_PROJECT_VERSION;
}

} // namespace sorvel
