#include "InPlaceRenderTarget.h"

#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/PathIdentity.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>

namespace sorvel
{

namespace
{
    juce::File inPlaceSibling (const juce::File& target, const char* infix)
    {
        return target.getSiblingFile (target.getFileNameWithoutExtension() + infix + juce::String (juce::Random().nextInt64())
                                      + target.getFileExtension());
    }

    juce::File inPlaceSidecarOf (const juce::File& file)
    {
        return file.withFileExtension (".metadata.json");
    }
} // namespace

InPlaceRenderTarget::InPlaceRenderTarget (const juce::File& destination, const juce::File& source, const juce::String& validated)
    : target (destination), renderTarget (destination), validatedDirectory (validated)
{
    const auto canonicalDestination = canonicalisePath (destination);
    inPlace = canonicalDestination.isNotEmpty() && canonicalDestination == canonicalisePath (source);
}

InPlaceRenderTarget::~InPlaceRenderTarget()
{
    if (inPlace)
        removeTemporaryFiles();
}

void InPlaceRenderTarget::removeTemporaryFiles()
{
    if (renderTarget != target)
        for (auto& file : { renderTarget, inPlaceSidecarOf (renderTarget) })
            if (file.existsAsFile())
                file.deleteFile();
}

bool InPlaceRenderTarget::prepare (juce::String& error)
{
    renderTarget = inPlace ? inPlaceSibling (target, "_render_tmp_") : target;

    if (! AtomicAudioFileWriter::checkOutputDirectoryUnchanged (renderTarget, validatedDirectory, error))
        return false;

    const auto folder = renderTarget.getParentDirectory();
    if (createDirectoryShared (folder).failed())
    {
        error = "Failed to create output directory: " + folder.getFullPathName();
        return false;
    }
    if (! AtomicAudioFileWriter::checkOutputDirectoryUnchanged (renderTarget, validatedDirectory, error))
        return false;
    if (! folder.hasWriteAccess())
    {
        error = "Output directory not writable: " + folder.getFullPathName();
        return false;
    }
    if (inPlace && renderTarget.existsAsFile() && ! renderTarget.deleteFile())
    {
        error = "Failed to clear in-place render temp file: " + renderTarget.getFullPathName();
        return false;
    }
    return true;
}

bool InPlaceRenderTarget::commit (juce::String& error)
{
    if (! inPlace)
        return true;
    if (! AtomicAudioFileWriter::checkOutputDirectoryUnchanged (renderTarget, validatedDirectory, error))
        return false;

    backup = inPlaceSibling (target, "_backup_");
    if (target.existsAsFile() && ! target.moveFileTo (backup))
    {
        error = "Failed to create backup before overwriting source file";
        removeTemporaryFiles();
        return false;
    }
    if (renderTarget.moveFileTo (target))
    {
        backup.deleteFile();
        return true;
    }

    error = "Failed to replace source file with rendered output";
    if (backup.existsAsFile())
        backup.moveFileTo (target);
    removeTemporaryFiles();
    return false;
}

} // namespace sorvel
