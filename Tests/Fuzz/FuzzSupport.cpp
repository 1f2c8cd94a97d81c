#include "FuzzSupport.h"
#include <cstdlib>
#include <unistd.h>

namespace sorvel::fuzz
{

namespace
{
/** Removes the scratch folder at the end of the process. */
struct FuzzScratchFolder
{
    FuzzScratchFolder()
    {
        const auto* tmp = std::getenv ("TMPDIR");
        const juce::File base (tmp != nullptr && juce::File::isAbsolutePath (tmp) ? juce::String (tmp) : juce::String ("/tmp"));
        folder = base.getChildFile ("sorvel-fuzz-" + juce::String ((int) ::getpid()));
        folder.createDirectory();
        const auto config = folder.getChildFile ("config");
        config.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }

    ~FuzzScratchFolder() { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

const juce::File& scratchFolder()
{
    static FuzzScratchFolder scratch;
    return scratch.folder;
}

juce::File writeInputFile (const juce::String& name, const uint8_t* data, size_t size)
{
    auto file = scratchFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (data, size);
    return file;
}

juce::String inputText (const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};

    // The framework's decoder looks at the byte behind a lone byte-order mark
    // before it checks the end, so the bytes get a terminating zero first (a
    // file's text always has one: the stream's buffer).
    juce::MemoryBlock terminated (data, juce::jmin (size, (size_t) 0x7ffffffe));
    terminated.append ("", 1);
    return juce::String::createStringFromData (terminated.getData(), (int) terminated.getSize() - 1);
}

juce::StringArray inputParts (const uint8_t* data, size_t size, int maxParts)
{
    juce::StringArray parts;
    const auto text = inputText (data, size);
    auto rest = text;
    while (parts.size() < maxParts - 1)
    {
        const auto lineFeed = rest.indexOfChar ('\n');
        if (lineFeed < 0)
            break;
        parts.add (rest.substring (0, lineFeed));
        rest = rest.substring (lineFeed + 1);
    }
    parts.add (rest);
    return parts;
}

} // namespace sorvel::fuzz
