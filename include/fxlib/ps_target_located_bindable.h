// A bindable that acts on other groups (forces, zones): its targets.
//
// Invariant: group G is in this bindable's targets exactly when this bindable
// is in G's targeting list; every way a target goes (the group's destruction,
// dropReferenceTo, dropAllReferences, the bindable's own destruction) keeps
// both lists in step, and releaseTargetData is called once per target that
// goes while the bindable lives.
#pragma once

#include "fxlib/ps_located_bindable.h"

#include <vector>

namespace FXLIB
{
class CPSTargetLocatedBindable : public CPSLocatedBindable
{
public:
    CPSTargetLocatedBindable() = default;
    // Leaves every target's targeting list.
    ~CPSTargetLocatedBindable() override;

    // Version 1: owner group (typed pointer), name, the targets as polymorphic
    // group pointers. Reading replaces the target list.
    void serial(Util::IMStream& f) override;
    void prepareForDeletion() override;
    void onTargetRemoved(CPSLocated* group) override;
    void dropReferenceTo(CParticleSystemProcess* process) override;
    void dropAllReferences() override;

    // Adds a target, and this bindable to the group's targeting list.
    virtual void addTarget(CPSLocated* group);
    // Frees what a derived class keeps for one target; empty here.
    virtual void releaseTargetData(CPSLocated* group) {}

    uint32_t getNumTargets() const { return static_cast<uint32_t>(m_targets.size()); }
    CPSLocated* getTarget(uint32_t index) const { return m_targets[index]; }

private:
    std::vector<CPSLocated*> m_targets;
};
} // namespace FXLIB
