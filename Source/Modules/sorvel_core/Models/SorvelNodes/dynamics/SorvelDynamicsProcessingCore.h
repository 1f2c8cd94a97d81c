#pragma once

#include <sorvel_core/Models/SorvelNodes/base/SorvelDelegatingProcessingCore.h>

namespace SorvelNodes
{

/**
    The delegating core of the dynamics family (compressor, gate, expander):
    every block first pulls the values of linked source parameters into the
    core, then runs the node with the delegating core's dry/wet stage. One
    block path for the whole family, so their cores follow linked parameters
    alike.
*/
template <typename NodeType>
class SorvelDynamicsProcessingCore : public SorvelDelegatingProcessingCore<NodeType>
{
public:
    using AudioView = typename SorvelDelegatingProcessingCore<NodeType>::AudioView;
    using SorvelDelegatingProcessingCore<NodeType>::SorvelDelegatingProcessingCore;

    /** Pulls linked source values, then runs the node with the dry/wet stage. */
    void processBuffer (const AudioView& block) override
    {
        this->updateParametersFromAdapter();
        SorvelDelegatingProcessingCore<NodeType>::processBuffer (block);
    }
};

} // namespace SorvelNodes
