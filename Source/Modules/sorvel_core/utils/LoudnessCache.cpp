#include "LoudnessCache.h"

namespace sorvel
{

bool LoudnessCache::lookup (const juce::File&, float&, float&, float&)
{
    return false;
}

} // namespace sorvel
