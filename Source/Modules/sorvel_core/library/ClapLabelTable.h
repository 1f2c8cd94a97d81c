#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace sorvel::library
{

/** A "CLB1" table of text-label embeddings. Invalid: every number 0, both
    lists empty, valid false. */
struct ClapLabelTable
{
    juce::int32 formatVersion = 0;
    juce::int32 vocabVersion = 0;
    juce::int32 dim = 0;
    juce::StringArray labels;     ///< verbatim UTF-8, file order
    std::vector<float> vectors;   ///< labels.size() * dim, label after label
    bool valid = false;
};

/** Reads a "CLB1" block: magic, formatVersion 1, vocabVersion, numLabels,
    dim (32-bit little-endian), then each label as a byte length and its UTF-8
    bytes, then numLabels * dim little-endian floats; trailing bytes ignored.
    Every count is checked against the block's size before anything is
    allocated; a malformed block only gives valid = false. Never throws. */
ClapLabelTable readClapLabelTable (const void* data, size_t size);
ClapLabelTable readClapLabelTable (const juce::MemoryBlock& block);

} // namespace sorvel::library
