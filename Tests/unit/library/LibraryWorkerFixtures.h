#pragma once

#include "TestHelpers/ScopedTestFolder.h"
#include "LibraryTestSupport.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <sorvel_core/library/LibraryIndexer.h>
#include <vector>

namespace sorvel::tests::library
{

/** Writes float channels as a WAV file (16-bit unless told otherwise). */
inline bool writeWorkerWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits = 16)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return audio.getNumSamples() == 0 || writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Mono 44.1 kHz 16-bit, samples of 0.1·sin(0.2·i); 0 samples gives a WAV without audio. */
inline bool writeWorkerSineWav (const juce::File& file, int numSamples)
{
    juce::AudioBuffer<float> audio (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        audio.setSample (0, i, 0.1f * std::sin (0.2f * (float) i));
    return writeWorkerWav (file, audio, 44100.0);
}

/** A case folder with an open library database, a two-thread pool and a
    root folder "root" that scanRoot registers and indexes. When the case
    ends, the database it leaves must pass SQLite's integrity and foreign-key
    checks. */
struct WorkerBench
{
    WorkerBench (const juce::String& name, juce::UnitTest& suiteToCheck) : folder (name), suite (suiteToCheck)
    {
        opened = db.open().wasOk();
    }

    ~WorkerBench()
    {
        if (opened)
            expectDatabaseIntact (suite, dbFile);
    }

    /** Registers the root (once) and runs one full scan to its end. */
    bool scanRoot()
    {
        root.createDirectory();
        juce::WaitableEvent done;
        std::atomic<int> state { -1 };
        sorvel::library::LibraryIndexer indexer (db, pool, [&] (const sorvel::library::ScanProgress& p)
        {
            if (p.state != sorvel::library::ScanState::Running)
            {
                state = (int) p.state;
                done.signal();
            }
        });
        if (rootId < 0 && indexer.addRoot (root, "root", rootId).failed())
            return false;
        if (indexer.startScan (rootId).failed())
            return false;
        return done.wait (60000) && state.load() == (int) sorvel::library::ScanState::Complete;
    }

    juce::String fileId (const juce::String& relativePath)
    {
        juce::String id;
        db.queryRows ("SELECT id FROM audio_files WHERE relative_path = ?", { relativePath },
                      [&] (const juce::StringArray& r) { id = r[0]; return false; });
        return id;
    }

    juce::String value (const juce::String& sql)
    {
        return db.queryScalarText (sql).value_or ("<none>");
    }

    ScopedTestFolder folder;
    juce::UnitTest& suite;
    juce::File root { folder.child ("root") };
    juce::File dbFile { folder.child ("library.db") };
    sorvel::library::LibraryDatabase db { dbFile };
    bool opened = false;
    juce::ThreadPool pool { 2 };
    juce::int64 rootId = -1;
};

/** Polls a condition every 5 ms for at most the given time (a hang guard, not a timing check). */
template <typename Condition>
bool pollUntil (Condition condition, int limitMs = 30000)
{
    for (int waited = 0; ! condition(); waited += 5)
    {
        if (waited >= limitMs)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

} // namespace sorvel::tests::library
