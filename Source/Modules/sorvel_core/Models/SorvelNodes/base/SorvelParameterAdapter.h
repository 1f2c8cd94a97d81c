#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace SorvelNodes
{

class DummyProcessor;

/**
    The parameter store of one audio node or processing core.

    Wraps a juce::AudioProcessorValueTreeState (tree type "Parameters") over
    the owner's DummyProcessor and adds: factories with a fixed id version and
    a unit label in the value text; reads and writes in plain units that
    validate every value by parameter kind and never let a bad one through; a
    saved form with one "PARAM" child per parameter; a loader that accepts
    older and foreign forms, sanitises them and applies them on the message
    thread; and one change callback for the owner.

    Threads: values live in the framework's atomic storage, so any thread may
    read them (the audio thread through raw value pointers). Writes, state
    loads and default initialisation belong to the message thread (or run
    under its lock, or on the headless message thread). Problems are logged
    (rate-limited) only from the message thread; other threads stay silent.
    The owner destroys the adapter on the message thread or under its lock,
    and the processor must outlive it.
*/
class SorvelParameterAdapter : private juce::AudioProcessorValueTreeState::Listener
{
public:
    using ParameterLayout = juce::AudioProcessorValueTreeState::ParameterLayout;
    using ChangeCallback = std::function<void (const juce::String& parameterId, float newValue)>;

    /** Builds the value-tree state over processor (which gets the layout's
        parameters) and listens to every ranged parameter. Off the message
        thread the construction holds the message-manager lock when it can get
        it. */
    SorvelParameterAdapter (juce::AudioProcessor& processor,
                            ParameterLayout layout,
                            juce::UndoManager* undoManager,
                            bool initialiseDefaults);

    ~SorvelParameterAdapter() override;

    //==============================================================================
    /** A float parameter (id version 1, linear range without interval). A
        non-finite default becomes min; the default is clamped into range. With
        a label the value text is "<value with 2 decimals> <label>". */
    static std::unique_ptr<juce::AudioParameterFloat> createFloatParameter (const juce::String& id, const juce::String& name,
                                                                            float minValue, float maxValue, float defaultValue,
                                                                            const juce::String& label = {});

    /** The same with a given range. */
    static std::unique_ptr<juce::AudioParameterFloat> createFloatParameter (const juce::String& id, const juce::String& name,
                                                                            juce::NormalisableRange<float> range, float defaultValue,
                                                                            const juce::String& label = {});

    /** An integer parameter; the default is clamped into min … max. */
    static std::unique_ptr<juce::AudioParameterInt> createIntParameter (const juce::String& id, const juce::String& name,
                                                                        int minValue, int maxValue, int defaultValue,
                                                                        const juce::String& label = {});

    /** A choice parameter; the default index is clamped (0 without choices). */
    static std::unique_ptr<juce::AudioParameterChoice> createChoiceParameter (const juce::String& id, const juce::String& name,
                                                                              const juce::StringArray& choices, int defaultIndex);

    //==============================================================================
    /** The value in plain units, validated by kind (float clamped into range,
        choice as an index, bool and boolean-like as 0/1, int rounded). An
        unknown id gives the lowest finite float. */
    float getParameterValue (const juce::String& id) const;

    /** Validates x by kind (non-finite values replaced, values clamped, choice
        and int indices rounded) and sets it through the host-notifying setter.
        Unknown ids are reported and ignored. */
    void setParameterValue (const juce::String& id, float x);

    /** One "PARAM" child per ranged parameter, in processor order, with its
        stored value (choices also by index and name). A new tree each call. */
    juce::ValueTree saveState() const;

    /** Sanitises a saved parameter tree (legacy "parameter" children, choice
        migration by name, foreign tree types, bad values) and applies it on
        the message thread.

        Returns false, and logs at ERROR, when the state could not be applied
        because the message thread could not be reached; the previous values
        then stay. An invalid tree changes nothing and returns true. */
    bool loadState (const juce::ValueTree& state);

    /** The defaults pass, run on the message thread. */
    void initializeParametersToDefaults();

    //==============================================================================
    /** Replaces the owner's change callback; the previous one is destroyed
        outside the lock, so a concurrent call on it finishes safely. */
    void setParameterChangedCallback (ChangeCallback callback);

    /** Adds an id to the switch set: its values are read and written as on/off
        (1 above 0.5, else 0). The set is replaced by a modified copy, so readers
        holding the previous set finish with it. */
    void addSwitchParameterId (const juce::String& id);

    /** Whether id is in the switch set. */
    bool isSwitchParameter (const juce::String& id) const;

    /** Ids whose smoothing the owning node does itself (kept, not used here). */
    std::unordered_set<juce::String>& getNodeSmoothedParameterIds() noexcept { return nodeSmoothedParameterIds; }

    /** The ids this adapter listens to, in processor order. */
    const juce::StringArray& getParameterIds() const noexcept { return parameterIds; }

    /** Destroys a parameter store (adapter, then the processor that owns its
        parameters) on the message thread or under its lock, waiting at most
        lockTimeoutMs for the lock. When the lock cannot be had, both are
        abandoned (never destroyed from the wrong thread) and an assertion is
        reported. Any thread. */
    static void destroyParameterStore (std::unique_ptr<SorvelParameterAdapter>& adapter,
                                       std::unique_ptr<DummyProcessor>& processor,
                                       int lockTimeoutMs);

    juce::AudioProcessorValueTreeState& getState() noexcept             { return state; }
    const juce::AudioProcessorValueTreeState& getState() const noexcept { return state; }

private:
    void parameterChanged (const juce::String& id, float newValue) override;

    void applyDefaults();
    bool isBooleanLike (const juce::String& id) const;
    float storedValue (juce::RangedAudioParameter&) const;
    void applySelection (const juce::ValueTree& selection);
    bool runOnMessageThread (const std::function<void()>& work, const char* what);
    void report (const juce::String& key, const juce::String& message) const;

    /** Shared with work handed to another thread, so that work that outlives a
        timed-out wait never touches a destroyed adapter. */
    struct Lifetime
    {
        std::mutex mutex;
        bool alive = true;
    };

    bool loadingState = false;
    std::atomic<bool> changedDuringLoad { false };
    std::unique_ptr<juce::MessageManagerLock> constructionLock;
    juce::AudioProcessorValueTreeState state;

    std::shared_ptr<const std::unordered_set<juce::String>> booleanParameterIds;
    mutable juce::SpinLock booleanIdsLock;

    ChangeCallback onParameterChanged;
    juce::SpinLock callbackLock;

    std::unordered_set<juce::String> nodeSmoothedParameterIds;
    juce::StringArray parameterIds;
    std::shared_ptr<Lifetime> lifetime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvelParameterAdapter)
};

} // namespace SorvelNodes
