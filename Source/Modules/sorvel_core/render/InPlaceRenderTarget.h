#pragma once

#include <juce_core/juce_core.h>

namespace sorvel
{

/** Where one output's render writes. An ordinary render writes its
    destination directly (through the atomic writer). A render whose
    destination is its own source (equal canonical paths) writes a temporary
    sibling "<name>_render_tmp_<n><ext>" instead, and commit() swaps it in:
    the source is moved to a "<name>_backup_<n><ext>" sibling, the render
    moved onto it, the backup removed; a failed swap puts the source back.
    Until commit succeeds the source is never touched, and an uncommitted
    object removes its temporary and that file's ".metadata.json" sidecar.
    One object belongs to one render on one thread. */
class InPlaceRenderTarget
{
public:
    /** validatedDirectory: the canonical folder the destination was approved
        in (empty: no check); the folder must still be that one at prepare and commit. */
    InPlaceRenderTarget (const juce::File& destination, const juce::File& source, const juce::String& validatedDirectory);
    ~InPlaceRenderTarget();

    /** Picks the render target, checks and creates the folder, proves it
        writable and clears a stale in-place temporary. False with error set on failure. */
    bool prepare (juce::String& error);

    /** Swaps an in-place render in; does nothing for an ordinary render. */
    bool commit (juce::String& error);

    bool isInPlace() const noexcept { return inPlace; }
    const juce::File& getTarget() const noexcept { return target; }
    /** Where the render must write; valid after prepare. */
    const juce::File& getRenderTarget() const noexcept { return renderTarget; }

private:
    void removeTemporaryFiles();

    juce::File target, renderTarget, backup;
    juce::String validatedDirectory;
    bool inPlace = false;

    JUCE_DECLARE_NON_COPYABLE (InPlaceRenderTarget)
};

} // namespace sorvel
