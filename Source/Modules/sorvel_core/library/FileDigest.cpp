#include "FileDigest.h"
#include <juce_cryptography/juce_cryptography.h>

namespace sorvel::library
{

juce::String sha256HexOfFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    return juce::SHA256 (in).toHexString().toLowerCase();
}

} // namespace sorvel::library
