#include "SorvelParameterAdapter.h"
#include "DummyProcessor.h"

#include <sorvel_core/utils/HeadlessMessageThread.h>
#include <sorvel_core/utils/ThrottledLogging.h>
#include <sorvel_core/utils/MessageManagerLockTimeout.h>
#include <sorvel_core/utils/SorvelLogging.h>

#include <cmath>
#include <limits>

namespace SorvelNodes
{
namespace
{
constexpr const char* component = "SorvelParameterAdapter";
constexpr const char* traceSwitch = "SORVEL_PARAMETER_TRACE";
constexpr int reportIntervalMs = 60000;
constexpr int messageThreadTimeoutMs = 5000;

const juce::Identifier parametersType ("Parameters");
const juce::Identifier paramType ("PARAM");
const juce::Identifier legacyParamType ("parameter");
const juce::Identifier idProp ("id");
const juce::Identifier valueProp ("value");
const juce::Identifier choiceIndexProp ("choiceIndex");
const juce::Identifier choiceNameProp ("choiceName");
const juce::Identifier typeMarker ("$$type$$");

bool isParamChild (const juce::ValueTree& t)
{
    return t.hasType (paramType) || t.hasType (legacyParamType);
}

/** A "value" that cannot stand for a number: missing, void, object, array,
    binary, method, or a number that is not finite. */
bool readUsableValue (const juce::ValueTree& child, float& result)
{
    auto* v = child.getPropertyPointer (valueProp);

    if (v == nullptr || v->isVoid() || v->isUndefined() || v->isObject() || v->isArray()
        || v->isBinaryData() || v->isMethod())
        return false;

    const auto f = (float) *v;

    if (! std::isfinite (f))
        return false;

    result = f;
    return true;
}

std::unique_ptr<juce::MessageManagerLock> acquireConstructionLock()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
        return nullptr;

    auto lock = sorvel::acquireMessageManagerLockWithDeadline (messageThreadTimeoutMs);

    if (lock != nullptr && ! lock->lockWasGained())
    {
        jassertfalse; // built without the message-manager lock
        lock.reset();
    }

    return lock;
}

bool callerMayReport()
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        return mm->isThisTheMessageThread();

    return sorvel::threading::HeadlessMessageThread::isCurrentThreadMessageThread()
        || ! sorvel::threading::HeadlessMessageThread::isRunning();
}

juce::String formatWithLabel (float value, const juce::String& label)
{
    return juce::String (value, 2) + " " + label;
}
} // namespace

//==============================================================================
SorvelParameterAdapter::SorvelParameterAdapter (juce::AudioProcessor& processor,
                                                ParameterLayout layout,
                                                juce::UndoManager* undoManager,
                                                bool initialiseDefaults)
    : constructionLock (acquireConstructionLock()),
      state (processor, undoManager, parametersType, std::move (layout)),
      booleanParameterIds (std::make_shared<const std::unordered_set<juce::String>>()),
      lifetime (std::make_shared<Lifetime>())
{
    for (auto* p : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            if (ranged->getParameterID().isNotEmpty())
            {
                state.addParameterListener (ranged->getParameterID(), this);
                parameterIds.add (ranged->getParameterID());
            }
        }
    }

    if (! state.state.isValid())
        state.state = juce::ValueTree (parametersType);

    if (initialiseDefaults)
        applyDefaults();

    constructionLock.reset();
}

SorvelParameterAdapter::~SorvelParameterAdapter()
{
    {
        // Waits for work that another thread is running on our behalf.
        const std::lock_guard<std::mutex> guard (lifetime->mutex);
        lifetime->alive = false;
    }

    for (auto& id : parameterIds)
        state.removeParameterListener (id, this);

    parameterIds.clear();
}

void SorvelParameterAdapter::destroyParameterStore (std::unique_ptr<SorvelParameterAdapter>& adapter,
                                                    std::unique_ptr<DummyProcessor>& processor,
                                                    int lockTimeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (adapter == nullptr || mm == nullptr || mm->isThisTheMessageThread())
    {
        adapter.reset();
        processor.reset();
        return;
    }

    try
    {
        auto lock = sorvel::acquireMessageManagerLockWithDeadline (lockTimeoutMs);

        if (lock == nullptr ? mm->isThisTheMessageThread() : lock->lockWasGained())
        {
            adapter.reset();
            processor.reset();
            return;
        }
    }
    catch (...)
    {
        jassertfalse;
    }

    // The state's own timer keeps touching the parameters, so the processor
    // that owns them is abandoned with it.
    jassertfalse;
    adapter.release();
    processor.release();
}

//==============================================================================
std::unique_ptr<juce::AudioParameterFloat> SorvelParameterAdapter::createFloatParameter (const juce::String& id, const juce::String& name,
                                                                                         float minValue, float maxValue, float defaultValue,
                                                                                         const juce::String& label)
{
    const bool trace = id == "gainDb";

    if (trace)
    {
        SORVEL_TRACE (traceSwitch, component, "Creating gainDb parameter:");
        SORVEL_TRACE (traceSwitch, component, "  Range: " + juce::String (minValue) + " to " + juce::String (maxValue));
        SORVEL_TRACE (traceSwitch, component, "  Default value: " + juce::String (defaultValue));
        SORVEL_TRACE (traceSwitch, component, "  Normalized default: "
                                                  + juce::String (juce::jlimit (0.0f, 1.0f, (defaultValue - minValue) / (maxValue - minValue))));
    }

    auto parameter = createFloatParameter (id, name, juce::NormalisableRange<float> (minValue, maxValue), defaultValue, label);

    if (trace)
        SORVEL_TRACE (traceSwitch, component, "  After creation: value=" + juce::String (parameter->get()));

    return parameter;
}

std::unique_ptr<juce::AudioParameterFloat> SorvelParameterAdapter::createFloatParameter (const juce::String& id, const juce::String& name,
                                                                                         juce::NormalisableRange<float> range, float defaultValue,
                                                                                         const juce::String& label)
{
    if (! std::isfinite (defaultValue))
        defaultValue = range.start;

    defaultValue = juce::jlimit (juce::jmin (range.start, range.end), juce::jmax (range.start, range.end), defaultValue);

    auto attributes = juce::AudioParameterFloatAttributes();

    if (label.isNotEmpty())
        attributes = attributes.withStringFromValueFunction ([label] (float v, int) { return formatWithLabel (v, label); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterInt> SorvelParameterAdapter::createIntParameter (const juce::String& id, const juce::String& name,
                                                                                     int minValue, int maxValue, int defaultValue,
                                                                                     const juce::String& label)
{
    const bool trace = id.containsIgnoreCase ("channel");
    defaultValue = juce::jlimit (minValue, juce::jmax (minValue, maxValue), defaultValue);

    if (trace)
    {
        SORVEL_TRACE (traceSwitch, component, "SorvelParameterAdapter::createIntParameter - Creating integer parameter '" + id + "':");
        SORVEL_TRACE (traceSwitch, component, "  Range: " + juce::String (minValue) + " to " + juce::String (maxValue));
        SORVEL_TRACE (traceSwitch, component, "  Default value: " + juce::String (defaultValue));
    }

    auto attributes = juce::AudioParameterIntAttributes();

    if (label.isNotEmpty())
        attributes = attributes.withStringFromValueFunction ([label] (int v, int) { return juce::String (v) + " " + label; });

    auto parameter = std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, minValue, maxValue, defaultValue, attributes);

    if (trace)
    {
        SORVEL_TRACE (traceSwitch, component, "  After creation: value=" + juce::String (parameter->get()));
        SORVEL_TRACE (traceSwitch, component, "  Range start=" + juce::String (parameter->getNormalisableRange().start));
        SORVEL_TRACE (traceSwitch, component, "  Range end=" + juce::String (parameter->getNormalisableRange().end));
    }

    return parameter;
}

std::unique_ptr<juce::AudioParameterChoice> SorvelParameterAdapter::createChoiceParameter (const juce::String& id, const juce::String& name,
                                                                                           const juce::StringArray& choices, int defaultIndex)
{
    defaultIndex = choices.isEmpty() ? 0 : juce::jlimit (0, choices.size() - 1, defaultIndex);
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}

//==============================================================================
bool SorvelParameterAdapter::isBooleanLike (const juce::String& id) const
{
    const juce::SpinLock::ScopedLockType sl (booleanIdsLock);
    return booleanParameterIds->count (id) > 0;
}

bool SorvelParameterAdapter::isSwitchParameter (const juce::String& id) const
{
    return isBooleanLike (id);
}

void SorvelParameterAdapter::addSwitchParameterId (const juce::String& id)
{
    // Copy, insert and swap under one hold of the lock: two writers at once
    // must not each publish a copy that lacks the other's id.
    const juce::SpinLock::ScopedLockType sl (booleanIdsLock);
    auto next = std::make_shared<std::unordered_set<juce::String>> (*booleanParameterIds);
    next->insert (id);
    booleanParameterIds = std::move (next);
}

void SorvelParameterAdapter::report (const juce::String& key, const juce::String& message) const
{
    if (! callerMayReport())
        return;

    if (sorvel::shouldEmitThrottled (juce::String (component) + ":" + key, reportIntervalMs))
        sorvel::logLine (sorvel::LogLevelWarn, component, message);
}

float SorvelParameterAdapter::getParameterValue (const juce::String& id) const
{
    auto* p = state.getParameter (id);

    if (p == nullptr)
        return std::numeric_limits<float>::lowest();

    if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
    {
        const auto& range = f->getNormalisableRange();
        const float v = f->get();

        if (! std::isfinite (v))
        {
            report ("get-invalid-float:" + id, "Invalid value from parameter '" + id + "': " + juce::String (v) + " (using range start)");
            return range.start;
        }

        const float c = juce::jlimit (range.start, range.end, v);

        if (c != v)
            report ("get-out-of-range-float:" + id, "Out-of-range value from parameter '" + id + "': " + juce::String (v)
                                                        + " (clamped to " + juce::String (c) + ")");
        return c;
    }

    if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        const int i = c->getIndex();
        const int count = c->choices.size();

        if (i >= 0 && i < count)
            return (float) i;

        report ("get-invalid-choice-index:" + id, "Invalid choice index for '" + id + "': " + juce::String (i)
                                                      + " (numChoices: " + juce::String (count) + ")");
        return 0.0f;
    }

    if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
        return b->get() ? 1.0f : 0.0f;

    if (isBooleanLike (id))
        return p->getValue() > 0.5f ? 1.0f : 0.0f;

    if (auto* i = dynamic_cast<juce::AudioParameterInt*> (p))
        return (float) i->get();

    const float n = p->getValue();

    if (std::isfinite (n) && n >= 0.0f && n <= 1.0f)
        return n;

    report ("get-invalid-normalized:" + id, "Invalid normalized value for '" + id + "': " + juce::String (n) + " (using 0.0)");
    return 0.0f;
}

void SorvelParameterAdapter::setParameterValue (const juce::String& id, float x)
{
    auto* p = state.getParameter (id);

    if (p == nullptr)
    {
        report ("set-missing-parameter:" + id, "Parameter '" + id + "' not found");
        return;
    }

    if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
    {
        const auto& range = f->getNormalisableRange();
        const float s = range.start, e = range.end;

        if (! std::isfinite (x))
        {
            report ("set-invalid-float:" + id, "Invalid value for '" + id + "': " + juce::String (x) + " (using range start)");
            x = s;
        }

        const float c = juce::jlimit (s, e, x);
        float n = range.convertTo0to1 (c);

        auto roundTrips = [&range] (float candidate) { return range.convertTo0to1 (range.convertFrom0to1 (candidate)) == candidate; };

        // Prefer a normalised value that maps back to itself, so that reading
        // and writing the same plain value never drifts.
        if (c != s && c != e && n > 0.0f && n < 1.0f && ! roundTrips (n))
        {
            float down = n, up = n;

            for (int round = 0; round < 8; ++round)
            {
                down = std::nextafter (down, 0.0f);
                if (roundTrips (down)) { n = down; break; }

                up = std::nextafter (up, 1.0f);
                if (roundTrips (up)) { n = up; break; }
            }
        }

        if (! std::isfinite (n) || n < 0.0f || n > 1.0f)
        {
            report ("set-invalid-normalized:" + id, "Invalid normalized value for '" + id + "': " + juce::String (n) + " (using 0.0)");
            n = 0.0f;
        }

        f->setValueNotifyingHost (n);
        return;
    }

    if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        const int k = c->choices.size();

        if (k == 0)
        {
            report ("set-empty-choice-list:" + id, "Choice parameter '" + id + "' has no choices available");
            return;
        }

        if (! std::isfinite (x))
        {
            report ("set-invalid-choice-index:" + id, "Invalid choice index for '" + id + "': " + juce::String (x) + " (using 0)");
            x = 0.0f;
        }

        const int i = juce::jlimit (0, k - 1, (int) std::lround (x));
        c->setValueNotifyingHost (k > 1 ? (float) i / (float) (k - 1) : 0.0f);
        return;
    }

    if (auto* b = dynamic_cast<juce::AudioParameterBool*> (p))
    {
        if (! std::isfinite (x))
        {
            report ("set-invalid-bool:" + id, "Invalid boolean value for '" + id + "': " + juce::String (x) + " (using false)");
            b->setValueNotifyingHost (0.0f);
            return;
        }

        b->setValueNotifyingHost (x > 0.5f ? 1.0f : 0.0f);
        return;
    }

    if (isBooleanLike (id))
    {
        p->setValueNotifyingHost (x > 0.5f ? 1.0f : 0.0f);
        return;
    }

    if (auto* i = dynamic_cast<juce::AudioParameterInt*> (p))
    {
        const auto& range = i->getNormalisableRange();

        if (! std::isfinite (x))
        {
            report ("set-invalid-int:" + id, "Invalid integer value for '" + id + "': " + juce::String (x) + " (using range start)");
            x = (float) (int) range.start;
        }

        const int lo = (int) range.start;
        const int hi = juce::jmax (lo, (int) range.end);
        const int g = (int) std::lround (x);
        float n = lo < hi ? (float) (juce::jlimit (lo, hi, g) - lo) / (float) (hi - lo) : 0.0f;

        if (! std::isfinite (n) || n < 0.0f || n > 1.0f)
        {
            report ("set-invalid-normalized-int:" + id, "Invalid normalized integer value for '" + id + "': " + juce::String (n) + " (using 0.0)");
            n = 0.0f;
        }

        i->setValueNotifyingHost (n);
        return;
    }

    report ("set-unknown-parameter-type:" + id, "Unknown parameter type for '" + id + "'");
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, std::isfinite (x) ? x : 0.0f));
}

//==============================================================================
float SorvelParameterAdapter::storedValue (juce::RangedAudioParameter& p) const
{
    if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p))
    {
        const auto& range = f->getNormalisableRange();
        const float v = f->get();
        return std::isfinite (v) ? juce::jlimit (range.start, range.end, v) : range.start;
    }

    if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (&p))
        return c->choices.isEmpty() ? 0.0f : (float) juce::jlimit (0, c->choices.size() - 1, c->getIndex());

    if (auto* b = dynamic_cast<juce::AudioParameterBool*> (&p))
        return b->get() ? 1.0f : 0.0f;

    if (isBooleanLike (p.getParameterID()))
        return p.getValue() > 0.5f ? 1.0f : 0.0f;

    if (auto* i = dynamic_cast<juce::AudioParameterInt*> (&p))
        return (float) i->get();

    const auto& range = p.getNormalisableRange();
    const float n = p.getValue();
    return std::isfinite (n) ? range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, n)) : range.start;
}

juce::ValueTree SorvelParameterAdapter::saveState() const
{
    juce::ValueTree tree (state.state.isValid() ? state.state.getType() : parametersType);

    for (auto* p : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProp, ranged->getParameterID(), nullptr);
        child.setProperty (valueProp, (double) storedValue (*ranged), nullptr);

        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            const int index = c->getIndex();
            child.setProperty (choiceIndexProp, index, nullptr);

            if (index >= 0 && index < c->choices.size())
                child.setProperty (choiceNameProp, c->choices[index], nullptr);
        }

        tree.appendChild (child, nullptr);
    }

    return tree;
}

//==============================================================================
bool SorvelParameterAdapter::loadState (const juce::ValueTree& source)
{
    if (! source.isValid())
        return true;

    SORVEL_TRACE (traceSwitch, component, "SorvelParameterAdapter::loadState - Loading " + juce::String (source.getNumChildren())
                                              + " parameters from " + source.getType().toString());

    auto p = source.createCopy();

    // Choice migration: a saved choice name wins over indices, so a state saved
    // before a choice list was reordered still selects the same named choice.
    std::function<void (juce::ValueTree)> migrateChoices = [&] (juce::ValueTree node)
    {
        if (auto* idValue = node.getPropertyPointer (idProp))
        {
            if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (idValue->toString())))
            {
                const int count = c->choices.size();
                int index = -1;

                if (auto* name = node.getPropertyPointer (choiceNameProp))
                    index = c->choices.indexOf (name->toString());

                if (index < 0 && node.hasProperty (choiceIndexProp))
                    index = (int) node.getProperty (choiceIndexProp);

                if (index >= 0 && count > 0)
                {
                    node.setProperty (valueProp, juce::jmin (index, count - 1), nullptr);
                }
                else if (count > 0)
                {
                    auto* v = node.getPropertyPointer (valueProp);

                    if (v != nullptr && (v->isInt() || v->isInt64() || v->isDouble() || v->isBool()) && std::isfinite ((double) *v))
                    {
                        const double value = (double) *v;
                        int chosen;

                        if (value >= 0.0 && value <= 1.0 && value <= count - 1 && count > 2)
                            chosen = std::abs (value - std::round (value)) <= 0.001 ? (int) std::lround (value)
                                                                                    : (int) std::lround ((count - 1) * value);
                        else
                            chosen = (int) std::lround (value);

                        node.setProperty (valueProp, juce::jlimit (0, count - 1, chosen), nullptr);
                    }
                }
            }
        }

        for (auto child : node)
            migrateChoices (child);
    };

    migrateChoices (p);

    // Legacy "parameter" children become "PARAM" children in place.
    for (int i = 0; i < p.getNumChildren(); ++i)
    {
        auto child = p.getChild (i);

        if (child.hasType (legacyParamType) && child.hasProperty (idProp) && child.hasProperty (valueProp))
        {
            juce::ValueTree replacement (paramType);
            replacement.setProperty (idProp, child.getProperty (idProp), nullptr);
            replacement.setProperty (valueProp, child.getProperty (valueProp), nullptr);

            for (int k = 0; k < child.getNumProperties(); ++k)
            {
                const auto name = child.getPropertyName (k);
                if (name != idProp && name != valueProp)
                    replacement.setProperty (name, child.getProperty (name), nullptr);
            }

            for (auto grandChild : child)
                replacement.appendChild (grandChild.createCopy(), nullptr);

            p.removeChild (i, nullptr);
            p.addChild (replacement, i, nullptr);
        }
    }

    p.removeProperty (typeMarker, nullptr);
    for (auto child : p)
        child.removeProperty (typeMarker, nullptr);

    const auto stateType = state.state.isValid() ? state.state.getType() : parametersType;

    if (p.getType() != stateType)
    {
        juce::ValueTree retyped (stateType);

        for (int k = 0; k < p.getNumProperties(); ++k)
        {
            const auto name = p.getPropertyName (k);
            if (name != typeMarker)
                retyped.setProperty (name, p.getProperty (name), nullptr);
        }

        for (auto child : p)
            retyped.appendChild (child.createCopy(), nullptr);

        p = retyped;
    }

    // Sanitise every value that names a parameter of ours.
    for (auto child : p)
    {
        if (! isParamChild (child))
            continue;

        const auto id = child.getProperty (idProp).toString();
        auto* ranged = id.isNotEmpty() ? state.getParameter (id) : nullptr;

        if (ranged == nullptr)
            continue;

        const float current = dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr
                              || dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr
                              || dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr
                              || dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr
                              || isBooleanLike (id)
                                  ? storedValue (*ranged)
                                  : ranged->convertFrom0to1 (ranged->getDefaultValue());

        const bool missing = ! child.hasProperty (valueProp);
        float v = current;
        readUsableValue (child, v);

        float result;
        const auto& range = ranged->getNormalisableRange();

        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged))
            result = c->choices.isEmpty() ? 0.0f : (float) juce::jlimit (0, c->choices.size() - 1, (int) std::lround (v));
        else if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr || isBooleanLike (id))
            result = v > 0.5f ? 1.0f : 0.0f;
        else if (dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr)
            result = (float) juce::jlimit ((int) range.start, juce::jmax ((int) range.start, (int) range.end), (int) std::lround (v));
        else
            result = std::isfinite (v) ? juce::jlimit (range.start, range.end, v) : range.start;

        if (missing || result != v)
            SORVEL_TRACE (traceSwitch, component, "SorvelParameterAdapter::loadState - Sanitized parameter '" + id + "' from "
                                                      + juce::String (v) + " to " + juce::String (result));

        child.setProperty (valueProp, (double) result, nullptr);
    }

    // The selection: the last entry of every parameter we have, in processor order.
    juce::ValueTree selection (stateType);

    for (auto* param : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr)
            continue;

        juce::ValueTree last;

        for (auto child : p)
            if (isParamChild (child) && child.getProperty (idProp).toString() == ranged->getParameterID())
                last = child;

        if (! last.isValid())
            continue;

        float value = storedValue (*ranged);
        readUsableValue (last, value);

        juce::ValueTree entry (paramType);
        entry.setProperty (idProp, ranged->getParameterID(), nullptr);
        entry.setProperty (valueProp, (double) value, nullptr);
        selection.appendChild (entry, nullptr);
    }

    if (! runOnMessageThread ([this, selection] { applySelection (selection); }, "parameter state"))
        return false;

    if (changedDuringLoad.exchange (false))
    {
        ChangeCallback callback;

        {
            const juce::SpinLock::ScopedLockType sl (callbackLock);
            callback = onParameterChanged;
        }

        if (callback)
            callback ({}, 0.0f);
    }

    return true;
}

void SorvelParameterAdapter::applySelection (const juce::ValueTree& selection)
{
    if (! state.state.isValid())
        state.state = juce::ValueTree (parametersType);

    changedDuringLoad = false;
    loadingState = true;

    for (auto child : selection)
    {
        if (! isParamChild (child))
            continue;

        const auto id = child.getProperty (idProp).toString();

        if (id.isEmpty())
            continue;

        // Compared by value: the framework notifies its listeners on the first
        // write after construction even when nothing changed.
        const float current = getParameterValue (id);
        setParameterValue (id, (float) child.getProperty (valueProp, current));

        if (getParameterValue (id) != current)
            changedDuringLoad = true;
    }

    loadingState = false;
}

bool SorvelParameterAdapter::runOnMessageThread (const std::function<void()>& work, const char* what)
{
    using sorvel::threading::HeadlessMessageThread;

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
    {
        if (! mm->isThisTheMessageThread())
        {
            auto lock = sorvel::acquireMessageManagerLockWithDeadline (messageThreadTimeoutMs);

            if (lock != nullptr ? ! lock->lockWasGained() : ! mm->isThisTheMessageThread())
            {
                sorvel::logLine (sorvel::LogLevelError, component,
                                 juce::String ("Could not apply ") + what + ": the message thread could not be reached");
                return false;
            }

            work();
            return true;
        }

        work();
        return true;
    }

    auto* headless = HeadlessMessageThread::getRunningInstance();

    if (headless == nullptr || HeadlessMessageThread::isCurrentThreadMessageThread())
    {
        work();
        return true;
    }

    // The task holds only a weak reference, and the adapter's destructor waits
    // for a running task, so a task that outlives a timed-out wait never
    // touches a destroyed adapter.
    std::weak_ptr<Lifetime> weakLifetime (lifetime);

    const bool applied = headless->invokeBlocking ([weakLifetime, work]
    {
        auto life = weakLifetime.lock();

        if (life == nullptr)
            return false;

        const std::lock_guard<std::mutex> guard (life->mutex);

        if (! life->alive)
            return false;

        work();
        return true;
    }, messageThreadTimeoutMs);

    if (! applied)
        sorvel::logLine (sorvel::LogLevelError, component,
                         juce::String ("Could not apply ") + what + ": the headless message thread did not answer within "
                             + juce::String (messageThreadTimeoutMs) + " ms");

    return applied;
}

void SorvelParameterAdapter::applyDefaults()
{
    SORVEL_TRACE (traceSwitch, component, "CRITICAL INIT: initializeParametersToDefaults() called - fixing JUCE APVTS default value bug");
    SORVEL_TRACE (traceSwitch, component, "  Processor type: " + state.processor.getName());
    SORVEL_TRACE (traceSwitch, component, "  Total parameters from processor: " + juce::String (state.processor.getParameters().size()));

    // With parameters the framework's defaults stand. Without any, the state
    // holds no parameter whose default could need repair either.
    if (state.processor.getParameters().isEmpty())
        SORVEL_TRACE (traceSwitch, component, "  No parameters in processor, checking APVTS state directly...");
}

void SorvelParameterAdapter::initializeParametersToDefaults()
{
    if (! runOnMessageThread ([this] { applyDefaults(); }, "parameter defaults"))
        jassertfalse;
}

//==============================================================================
void SorvelParameterAdapter::setParameterChangedCallback (ChangeCallback callback)
{
    {
        const juce::SpinLock::ScopedLockType sl (callbackLock);
        std::swap (onParameterChanged, callback);
    }
    // The previous callback is destroyed here, outside the lock.
}

void SorvelParameterAdapter::parameterChanged (const juce::String& id, float newValue)
{
    if (loadingState)
        return; // the load reports one summary change when it is done

    ChangeCallback callback;

    {
        const juce::SpinLock::ScopedLockType sl (callbackLock);
        callback = onParameterChanged;
    }

    if (callback)
        callback (id, newValue);
}

} // namespace SorvelNodes
