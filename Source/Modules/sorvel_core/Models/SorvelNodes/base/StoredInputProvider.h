#pragma once

#include "InputProvider.h"

#include <atomic>

namespace SorvelNodes
{

/** An InputProvider that simply keeps the id it is given: every id is taken.
    Any thread may set or read it (the id is atomic). */
class StoredInputProvider : public InputProvider
{
public:
    bool setInputNodeId (int nodeId) override { inputNodeId.store (nodeId); return true; }
    int getInputNodeId() const override       { return inputNodeId.load(); }

private:
    std::atomic<int> inputNodeId { 0 };
};

} // namespace SorvelNodes
