#pragma once

namespace sorvel
{

/** How a preset apply silences and then announces its changes. */
class IPresetGraphChangeNotifier
{
public:
    virtual ~IPresetGraphChangeNotifier() = default;

    /** While set, node operations neither go through the rebuild updater nor notify. */
    virtual void setRebuildSuppressed (bool suppressed) = 0;

    /** Announces a topology change from outside the graph. */
    virtual void notifyGraphChanged() = 0;
};

} // namespace sorvel
