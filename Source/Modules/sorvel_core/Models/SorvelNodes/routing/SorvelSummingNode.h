#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelAudioNode.h>
#include "SorvelSummingParameters.h"

#include <array>
#include <memory>
#include <vector>

namespace SorvelNodes
{

/**
    The fan-in point of a graph ("Summing"): up to 16 sources meet here, each
    with its own gain, pan, mute and solo, and leave as one signal with an
    output gain and optional automatic gain compensation. The node owns the
    parameters; the summing adapter of the render graph does the mixing and
    reads the node's mix state once per block.

    Parameters belong to input indices, not to sources: removing an input
    moves the inputs behind it down one index and they take over the
    parameters of their new indices.

    Threads: input changes, setters, preparation and state loads run on the
    graph-building thread. The audio thread calls refreshGainsFromParameters,
    which builds a whole MixState from the parameters' atomic values and the
    atomic input count, so it never reads a record that another thread is
    resizing or rewriting.
*/
class SorvelSummingNode : public SorvelAudioNode
{
public:
    static constexpr int maxInputs = SorvelSummingParameters::maxInputs;

    /** Everything the mixing adapter needs for one block. */
    struct MixState
    {
        std::array<float, maxInputs> gainLinear {}, panLeft {}, panRight {};
        std::array<bool, maxInputs> muted {}, soloed {};
        int inputCount = 0;
        bool anySoloActive = false;
        float outputGainLinear = 1.0f;
        bool autoGainActive = false;

        /** Whether input i is heard: soloed when any solo is set, else not muted. */
        bool isHeard (int i) const noexcept
        {
            if (i < 0 || i >= maxInputs) return false;
            return anySoloActive ? soloed[(size_t) i] : ! muted[(size_t) i];
        }
    };

    explicit SorvelSummingNode (int32_t nodeId);
    ~SorvelSummingNode() override;

    void setInputGainDb (int index, float gainDb);
    void setInputPan (int index, float pan);
    void setInputMute (int index, bool on);
    void setInputSolo (int index, bool on);

    /** Input list changes (null or unknown nodes are ignored); while the node is
        prepared, pans that followed the automatic layout are spread again. */
    void addInputNode (audioengine::graph::Node* node);
    void removeInputNode (audioengine::graph::Node* node);
    void clearInputNodes();
    const std::vector<audioengine::graph::Node*>& getInputNodeList() const noexcept { return inputNodes; }

    /** The mix state of the current parameter values. Audio thread: no lock, no allocation. */
    MixState refreshGainsFromParameters() const noexcept;

    /** The input count for which the automatic pan layout was last settled (0: not settled). */
    int getPanLayoutInputCount() const noexcept { return panLayoutInputCount; }

    /** Pan law: the side the pan points to stays at unity, the other falls linearly to 0. */
    static std::pair<float, float> computePanGains (float pan) noexcept;

    /** dB to linear; -100 dB and below is silence. */
    static float decibelsToLinear (float dB) noexcept;

    bool prepareProcessing (double sampleRate, int blockSize) override;
    juce::ValueTree saveState() const override;
    bool loadState (const juce::ValueTree& state) override;
    int getLatencySamples() const override { return 0; }

    audioengine::graph::NodeProperties getNodeProperties() override;
    void prepareToPlay (const audioengine::graph::PlaybackInitialisationInfo& info) override;

private:
    class ParameterListener;

    void publishNodeInfo();
    void applyAutoPanLayout();
    bool pansFollowLayout (int count) const;
    float readClamped (std::atomic<float>* raw, float lo, float hi, float fallback) const noexcept;

    std::vector<audioengine::graph::Node*> inputNodes;
    std::atomic<int> inputCount { 0 };
    int panLayoutInputCount = 0;

    std::atomic<float>* outputGainRaw = nullptr;
    std::atomic<float>* autoGainRaw = nullptr;
    std::array<std::atomic<float>*, maxInputs> gainRaw {}, panRaw {}, muteRaw {}, soloRaw {};

    std::unique_ptr<ParameterListener> parameterListener;
};

} // namespace SorvelNodes
