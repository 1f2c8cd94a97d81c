#include "audio_engine/engine/Edit.h"
#include "audio_engine/engine/EditPlaybackContext.h"
#include "audio_engine/engine/Engine.h"

namespace audioengine
{

namespace
{
    const juce::Identifier editType ("EDIT"), trackType ("TRACK"), masterTrackType ("MASTERTRACK"),
        pluginType ("PLUGIN"), clipType ("CLIP"), tempoSequenceType ("TEMPOSEQUENCE"),
        masterVolumeType ("MASTERVOLUME"), projectID ("projectID");

    bool isInsidePlugin (juce::ValueTree tree)
    {
        for (; tree.isValid(); tree = tree.getParent())
            if (tree.hasType (pluginType))
                return true;

        return false;
    }

    bool isPlaybackProperty (const juce::ValueTree& tree, const juce::Identifier& property)
    {
        if (tree.hasType (pluginType))
            return property == juce::Identifier ("enabled");

        if (tree.hasType (clipType))
        {
            static const juce::Identifier ids[] = { "start", "length", "offset", "source", "speedRatio",
                                                    "resamplingQuality", "sourceGeneration" };
            return std::find (std::begin (ids), std::end (ids), property) != std::end (ids);
        }

        if (tree.hasType (trackType))
            return property == juce::Identifier ("mute") || property == juce::Identifier ("solo");

        return false;
    }
}

Edit::Edit (const Options& options)
    : engine (options.engine),
      state (options.editState.isValid() && options.editState.hasType (editType) ? options.editState
                                                                                  : juce::ValueTree (editType)),
      role (options.role),
      editFileRetriever (options.editFileRetriever),
      undoManager (30000, juce::jmax (1, options.numUndoLevelsToStore)),
      tempoSequence (state.getOrCreateChildWithName (tempoSequenceType, nullptr))
{
    if (! state.hasProperty (projectID))
    {
        const auto id = options.editProjectItemID.isValid() ? options.editProjectItemID : ProjectItemID::createNewID (0);
        state.setProperty (projectID, id.toString(), nullptr);
    }

    loadFromState();
    ensureMasterTrack();

    if (audioTracks.empty())
        ensureNumberOfAudioTracks (juce::jmax (0, options.numAudioTracks));

    transport = std::make_unique<TransportControl> (*this);
    state.addListener (this);
    engine.registerEdit (this);

    if (options.loadContext != nullptr)
    {
        options.loadContext->progress = 1.0f;
        options.loadContext->completed = true;
    }
}

Edit::~Edit()
{
    state.removeListener (this);
    transport->stop (false, true, false);
    transport->freePlaybackContext();
    transport.reset();

    for (auto* plugin : getAllPlugins())
        EditRenderGraph::deinitialisePlugin (*plugin);

    audioTracks.clear();
    masterTrack.reset();
    masterVolume = nullptr;
    engine.unregisterEdit (this);
}

std::unique_ptr<Edit> Edit::createEdit (const Options& options)
{
    try
    {
        return std::make_unique<Edit> (options);
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog (juce::String ("audioengine: edit not made: ") + e.what());
    }

    return {};
}

std::unique_ptr<Edit> Edit::createSingleTrackEdit (Engine& engine, EditRole role)
{
    Options options { engine, createEmptyEdit (engine), {} };
    options.role = role;
    options.numAudioTracks = 1;
    return createEdit (options);
}

void Edit::loadPlugins (PluginList& list, const juce::ValueTree& parent)
{
    for (const auto& child : parent)
        if (child.hasType (pluginType))
            if (auto plugin = pluginCache.getOrCreatePluginFor (child))
                list.addLoadedPlugin (plugin);
    // Plug-ins of unknown types stay in the tree as inert state.
}

std::unique_ptr<AudioTrack> Edit::createTrack (juce::ValueTree trackState)
{
    auto track = std::make_unique<AudioTrack> (*this, trackState);

    for (const auto& child : trackState)
        if (child.hasType (clipType))
            track->addLoadedClip (child);

    loadPlugins (track->pluginList, trackState);
    return track;
}

void Edit::loadFromState()
{
    for (const auto& child : state)
    {
        if (child.hasType (trackType))
            audioTracks.push_back (createTrack (child));
        else if (child.hasType (masterTrackType) && masterTrack == nullptr)
        {
            masterTrack = std::make_unique<MasterTrack> (*this, child);
            loadPlugins (masterTrack->pluginList, child);
        }
    }

    auto volumeState = state.getOrCreateChildWithName (masterVolumeType, nullptr);
    auto pluginState = volumeState.getChildWithName (pluginType);

    if (! pluginState.isValid())
    {
        pluginState = juce::ValueTree (pluginType);
        pluginState.setProperty ("type", VolumeAndPanPlugin::xmlTypeName, nullptr);
        volumeState.appendChild (pluginState, nullptr);
    }

    masterVolume = new VolumeAndPanPlugin ({ *this, pluginState, false });
}

juce::File Edit::getEditFile() const
{
    return editFileRetriever != nullptr ? editFileRetriever() : juce::File();
}

ProjectItemID Edit::getProjectItemID() const
{
    return ProjectItemID::fromString (state.getProperty (projectID).toString());
}

EditPlaybackContext* Edit::getCurrentPlaybackContext() const
{
    return transport != nullptr ? transport->getCurrentPlaybackContext() : nullptr;
}

double Edit::getLength() const
{
    double length = 0.0;

    for (auto& track : audioTracks)
        for (auto* clip : track->getClips())
            length = juce::jmax (length, clip->getPosition().getEnd());

    return length;
}

juce::Array<AudioTrack*> Edit::getAudioTracks() const
{
    juce::Array<AudioTrack*> result;

    for (auto& track : audioTracks)
        result.add (track.get());

    return result;
}

void Edit::ensureNumberOfAudioTracks (int minimumNumTracks)
{
    while ((int) audioTracks.size() < minimumNumTracks)
        insertNewAudioTrack ((int) audioTracks.size(), nullptr, true);
}

AudioTrack* Edit::insertNewAudioTrack (int index, SelectionManager*, bool addDefaultPlugins)
{
    index = juce::jlimit (0, (int) audioTracks.size(), index);

    juce::ValueTree trackState (trackType);
    trackState.setProperty ("name", "Track " + juce::String ((int) audioTracks.size() + 1), nullptr);

    // Tracks keep their order in the tree: before the tree of the track now at index.
    const auto treeIndex = index < (int) audioTracks.size() ? state.indexOf (audioTracks[(size_t) index]->state) : -1;
    auto track = std::make_unique<AudioTrack> (*this, trackState);
    auto* raw = track.get();
    audioTracks.insert (audioTracks.begin() + index, std::move (track));
    state.addChild (trackState, treeIndex, nullptr);

    if (addDefaultPlugins)
        if (auto volume = pluginCache.createNewPlugin (VolumeAndPanPlugin::xmlTypeName, {}))
            raw->pluginList.insertPlugin (volume, -1);

    return raw;
}

MasterTrack* Edit::ensureMasterTrack()
{
    if (masterTrack == nullptr)
    {
        juce::ValueTree masterState (masterTrackType);
        state.addChild (masterState, 0, nullptr);
        masterTrack = std::make_unique<MasterTrack> (*this, masterState);
    }

    return masterTrack.get();
}

void Edit::updateModifierTimers (double, int) {}

juce::Array<Plugin*> Edit::getAllPlugins() const
{
    juce::Array<Plugin*> result;

    for (auto& track : audioTracks)
        result.addArray (track->pluginList.getPlugins());

    if (masterTrack != nullptr)
        result.addArray (masterTrack->pluginList.getPlugins());

    if (masterVolume != nullptr)
        result.add (masterVolume.get());

    return result;
}

void Edit::flushState()
{
    for (auto* plugin : getAllPlugins())
        plugin->flushPluginStateToValueTree();
}

void Edit::structureChanged()
{
    ++structureVersion;

    if (transport != nullptr)
        transport->editStructureChanged();
}

void Edit::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (isPlaybackProperty (tree, property) && ! isInsidePlugin (tree.getParent()))
        structureChanged();
}

void Edit::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (! isInsidePlugin (parent))
        structureChanged();
}

void Edit::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (! isInsidePlugin (parent))
        structureChanged();
}

void Edit::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (! isInsidePlugin (parent))
        structureChanged();
}

//==============================================================================
juce::ValueTree createEmptyEdit (Engine&)
{
    juce::ValueTree editState (editType);
    editState.setProperty (projectID, ProjectItemID::createNewID (0).toString(), nullptr);
    return editState;
}

std::unique_ptr<Edit> createEmptyEdit (Engine& engine, const juce::File& editFile)
{
    Edit::Options options { engine, createEmptyEdit (engine), {} };
    options.editFileRetriever = [editFile] { return editFile; };
    return Edit::createEdit (options);
}

} // namespace audioengine
