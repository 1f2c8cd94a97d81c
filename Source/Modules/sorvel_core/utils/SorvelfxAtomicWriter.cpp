#include "SorvelfxAtomicWriter.h"

#include "PathIdentity.h"
#include "SharedDirectoryCreation.h"

#include <sorvel_core/platform/Files.h>

namespace sorvel
{

namespace
{
    bool sorvelfxParentMatchesAnchor (const juce::File& destination, const juce::String& anchorDirectory)
    {
        const auto parent = canonicalisePath (destination.getParentDirectory());
        if (parent.isEmpty())
            return false;

        if (parent == anchorDirectory)
            return true;

        // An anchor handed over in a non-canonical spelling still names the
        // verified folder when it resolves to the same place.
        return juce::File::isAbsolutePath (anchorDirectory)
            && parent == canonicalisePath (juce::File (anchorDirectory));
    }
}

juce::String normaliseSorvelfxLineEnds (const juce::String& payload)
{
    return payload.replace ("\r\n", "\n").replace ("\r", "\n");
}

juce::Result writeSorvelfxAtomic (const juce::File& destination, const juce::String& payload,
                                  const juce::String& anchorDirectory)
{
    const auto path = destination.getFullPathName();

    if (anchorDirectory.isNotEmpty() && ! sorvelfxParentMatchesAnchor (destination, anchorDirectory))
        return juce::Result::fail ("Refusing preset write: destination parent no longer matches the verified anchor directory. Path: " + path);

    const auto folder = destination.getParentDirectory();
    if (createDirectoryShared (folder).failed())
        return juce::Result::fail ("Cannot create directory: " + folder.getFullPathName());

    if (! folder.hasWriteAccess())
        return juce::Result::fail ("No write access to directory: " + folder.getFullPathName());

    if (destination.exists() && platform::isWriteProtected (destination))
        return juce::Result::fail ("Cannot save \"" + destination.getFileName() + "\""
                                   + juce::String::fromUTF8 (": the file is read-only. This looks like a version-controlled file"
                                                             " \xe2\x80\x94 if you use Perforce, try `p4 edit` on it, then retry. Path: ")
                                   + path);

    const auto normalised = normaliseSorvelfxLineEnds (payload);
    if (normalised.isEmpty())
        return juce::Result::fail ("Refusing to write empty preset payload: " + path);

    juce::TemporaryFile temp (destination, juce::TemporaryFile::useHiddenFile);
    const auto tempFile = temp.getFile();
    const auto tempFolder = tempFile.getParentDirectory();

    if (createDirectoryShared (tempFolder).failed())
        return juce::Result::fail ("Cannot create temporary directory: " + tempFolder.getFullPathName());

    {
        juce::FileOutputStream out (tempFile, 16384);
        if (! out.openedOk())
        {
            tempFile.deleteFile();
            return juce::Result::fail ("Failed to open temporary file for writing: " + tempFile.getFullPathName());
        }

        const auto* bytes = normalised.toRawUTF8();
        const auto numBytes = normalised.getNumBytesAsUTF8();
        if (numBytes == 0)
        {
            tempFile.deleteFile();
            return juce::Result::fail ("Preset normalization produced zero-length payload: " + path);
        }

        if (! out.write (bytes, numBytes))
        {
            const auto error = out.getStatus().getErrorMessage();
            tempFile.deleteFile();
            return juce::Result::fail ("Failed to write preset data to temporary file: " + error);
        }

        out.flush();
        if (out.getStatus().failed())
        {
            const auto error = out.getStatus().getErrorMessage();
            tempFile.deleteFile();
            return juce::Result::fail ("Failed to flush preset data to disk: " + error);
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        tempFile.deleteFile();
        return juce::Result::fail ("Failed to atomically replace preset file: " + path);
    }

    return juce::Result::ok();
}

juce::Result copySorvelfxNormalized (const juce::File& source, const juce::File& destination,
                                     const juce::String& anchorDirectory)
{
    if (! source.existsAsFile())
        return juce::Result::fail ("Source preset file not found: " + source.getFullPathName());

    return writeSorvelfxAtomic (destination, source.loadFileAsString(), anchorDirectory);
}

} // namespace sorvel
