#pragma once

namespace sorvel { class ISettingsStore; class TokenRegistry; }

/**
    The services the application hands to every graph it makes, render clones
    included. A clone shares its source graph's context and nothing else, so
    the nodes a clone creates read the same settings (for example the default
    file-name template of a new Output node) as those of the live graph.
    Members are not owned and may be null; the graph then falls back to the
    process-wide defaults.
*/
class SorvelCoreContext
{
public:
    sorvel::ISettingsStore* settingsStore = nullptr;

    /** The file-name tokens the render contexts' naming reads; null means the
        process's registry (TokenRegistry::shared). */
    const sorvel::TokenRegistry* tokenRegistry = nullptr;
};
