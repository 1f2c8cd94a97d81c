#pragma once

#include <sorvel_core/interfaces/IUndoHost.h>

namespace sorvel
{

/** What a preset undo needs of the graph. */
class IPresetUndoTarget
{
public:
    virtual ~IPresetUndoTarget() = default;

    /** The undo host given at construction (never null). */
    virtual IUndoHost& getUndoHost() = 0;

    /** Tells the render lifecycle that a preset undo starts. */
    virtual void notifyPresetUndoStarted() = 0;

    /** Tells the render lifecycle that the preset undo ended. */
    virtual void notifyPresetUndoFinished() = 0;
};

} // namespace sorvel
