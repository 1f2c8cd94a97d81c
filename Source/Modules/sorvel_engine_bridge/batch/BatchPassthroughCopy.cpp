#include "HeadlessBatchProcessor.h"
#include "BatchIngestLimits.h"

#include <sorvel_core/render/OutputPathResolver.h>
#include <sorvel_core/utils/AtomicAudioFileWriter.h>
#include <sorvel_core/utils/MetadataPreservationUtility.h>
#include <sorvel_core/utils/SharedDirectoryCreation.h>
#include <sorvel_core/utils/SorvelLogging.h>

namespace sorvel
{

namespace
{
    constexpr const char* passthroughLogComponent = "HeadlessBatchProcessor";
    constexpr int64_t passthroughMaxDecodedBytes = 4LL * 1024 * 1024 * 1024;
}

/*  The headless test mode copies each input to a 24-bit WAV without building a
    graph. It is still an output of the batch: it is claimed like a render,
    an existing file is only replaced with --overwrite-outputs, and it is
    written through the atomic writer, so a failed copy leaves nothing. */
RenderResult HeadlessBatchProcessor::processPassthroughCopy (const juce::File& file, const ProcessingOptions& options,
                                                             juce::String& error)
{
    logVerbose ("=== BATCH: Headless test mode - using passthrough copy for: " + file.getFileName() + " ===");

    const auto folder = options.outputDirectory != juce::File() ? options.outputDirectory : file.getParentDirectory();
    const auto output = folder.getChildFile (file.getFileNameWithoutExtension() + "_processed.wav");

    if (output.exists() && ! options.overwriteOutputs)
    {
        logLine (LogLevelWarn, passthroughLogComponent, describeExistingOutputSkip (output));
        return RenderResult::Skipped;
    }
    if (! m_claimedOutputPaths.tryClaim (output, file))
    {
        logLine (LogLevelWarn, passthroughLogComponent, OutputPathReservationSet::describeClaimedSkip (output));
        return RenderResult::Skipped;
    }

    SafeAudioIngestorShared ingestor;
    const auto loaded = ingestor.loadWhole (file, batchInputIngestLimits (passthroughMaxDecodedBytes));
    if (! loaded.ok)
    {
        error = (loaded.error == IngestError::ReadFailed ? "Failed to decode input file: " : "Failed to read input file: ")
                + file.getFileName() + " \u2014 " + loaded.message;
        return RenderResult::Failed;
    }

    if (createDirectoryShared (folder).failed())
    {
        error = "Failed to create output file: " + output.getFileName();
        return RenderResult::Failed;
    }

    AtomicAudioFileWriter::Format format;
    format.sampleRate = loaded.sampleRate;
    format.numChannels = loaded.buffer.getNumChannels();
    format.bitsPerSample = 24;
    format.metadata = MetadataPreservationUtility::collectMetadataForWriter (file, SorvelNodes::RenderSettings(), true);

    const auto written = AtomicAudioFileWriter::write (output, format, [&loaded] (juce::AudioFormatWriter& writer)
    {
        return writer.writeFromAudioSampleBuffer (loaded.buffer, 0, loaded.buffer.getNumSamples());
    });
    if (written.failed())
    {
        error = "Failed to create WAV writer for: " + output.getFileName() + " \u2014 " + written.getErrorMessage();
        return RenderResult::Failed;
    }

    logVerbose ("=== BATCH: Headless passthrough complete: " + output.getFileName() + " ===");
    return RenderResult::Success;
}

} // namespace sorvel
