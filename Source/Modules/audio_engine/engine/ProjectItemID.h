#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{

/** Identifies an edit: a project number and an item number unique in this process. */
class ProjectItemID
{
public:
    ProjectItemID() = default;
    ProjectItemID (int projectID, int64_t itemID) noexcept : project (projectID), item (itemID) {}

    /** A new id, different from every other made in this run. Thread-safe. */
    static ProjectItemID createNewID (int projectID);

    /** Parses "project_item"; invalid for other text. */
    static ProjectItemID fromString (const juce::String&);

    juce::String toString() const;
    bool isValid() const noexcept { return item != 0; }
    int getProjectID() const noexcept   { return project; }
    int64_t getItemID() const noexcept  { return item; }

    bool operator== (const ProjectItemID& other) const noexcept { return project == other.project && item == other.item; }
    bool operator!= (const ProjectItemID& other) const noexcept { return ! operator== (other); }

private:
    int project = 0;
    int64_t item = 0;
};

} // namespace audioengine
