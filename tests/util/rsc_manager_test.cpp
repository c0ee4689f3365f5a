// Named resources with the idle cache: what stays, what dies, in which order.
#include "util/rsc_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
// Names of the CNamed objects in existence. A set has one entry per name, so two live objects with
// the same name would look like one and the first death would remove it; the tests keep one live
// object per name.
std::set<std::string>& alive()
{
    static std::set<std::string> names;
    return names;
}

class CNamed : public Util::CRsc
{
public:
    CNamed(const std::string& name, uint32_t size = 1, bool cacheable = true)
        : Util::CRsc(name), m_size(size), m_cacheable(cacheable)
    {
        alive().insert(name);
    }
    // The base part is destroyed after this body, so m_name is still valid here.
    ~CNamed() override { alive().erase(m_name); }
    uint32_t getSize() const override { return m_size; }
    bool isCacheable() const override { return m_cacheable; }

private:
    uint32_t m_size;
    bool m_cacheable;
};

typedef Util::CRscManager<CNamed> CManager;

// A resource added to the manager and held by one user.
Util::CSmartPtr<CNamed> use(CManager& manager, const std::string& name, uint32_t size = 1,
                            bool cacheable = true)
{
    // find() gives a raw pointer; the conversion to the returned smart pointer takes the reference
    // that makes an idle resource active again.
    if (CNamed* found = manager.find(name))
        return found;
    Util::CSmartPtr<CNamed> made = new CNamed(name, size, cacheable);
    manager.add(made);
    return made;
}
} // namespace

TEST(RscManager, UnusedResourcesIdleUpToTheLimitOldestDroppedFirst)
{
    // The set is shared by the tests in this file, so leftovers must not count here.
    alive().clear();
    Util::CSmartPtr<CManager> manager = new CManager;
    manager->setMaxSize(2);
    {
        Util::CSmartPtr<CNamed> a1 = use(*manager, "a"), a2 = use(*manager, "a");
        EXPECT_EQ(a1.get(), a2.get());
        a1 = nullptr;
        EXPECT_EQ(manager->getNumActive(), 1u) << "still used";
    }
    EXPECT_EQ(manager->getNumIdle(), 1u);
    EXPECT_EQ(manager->getIdleSize(), 1u);
    // The returned pointer is a temporary that dies with the statement, so the resource goes idle
    // at once. After b the idle size is 2, which still fits; c would make it 3.
    use(*manager, "b");
    use(*manager, "c"); // a, b, c idle in that order: a goes
    EXPECT_EQ(alive(), (std::set<std::string>{"b", "c"}));

    // Taken again, an idle resource is active and no longer counts.
    Util::CSmartPtr<CNamed> b = use(*manager, "b");
    EXPECT_EQ(manager->getIdleSize(), 1u);
    EXPECT_EQ(manager->getNumActive(), 1u);
    // Going idle again puts b behind c, so c is now the oldest although it was first used after b.
    b = nullptr;

    manager->setMaxSize(1); // drops the oldest (c)
    EXPECT_EQ(alive(), (std::set<std::string>{"b"}));
    manager->clearIdle();
    EXPECT_TRUE(alive().empty());
}

TEST(RscManager, WhatCannotBeCachedDiesWithItsLastUser)
{
    alive().clear();
    Util::CSmartPtr<CManager> manager = new CManager;
    struct Case
    {
        uint32_t limit;
        uint32_t size;
        bool cacheable;
        bool kept;
    };
    // In order: a limit of 0 keeps nothing, size 3 exceeds the limit of 2, an uncacheable resource
    // is dropped although it would fit, and a size equal to the limit is kept.
    const Case cases[] = {{0, 1, true, false}, {2, 3, true, false}, {2, 1, false, false}, {2, 2, true, true}};
    for (const Case& c : cases)
    {
        // An "r" left idle by an earlier case would be found by name and returned with its old
        // size.
        manager->clearIdle();
        manager->setMaxSize(c.limit);
        use(*manager, "r", c.size, c.cacheable);
        EXPECT_EQ(alive().count("r"), c.kept ? 1u : 0u) << c.limit << " " << c.size << " " << c.cacheable;
    }
}

TEST(RscManager, ResourcesOutliveTheirManagerSafely)
{
    alive().clear();
    Util::CSmartPtr<CNamed> survivor;
    {
        Util::CSmartPtr<CManager> manager = new CManager;
        manager->setMaxSize(4);
        survivor = use(*manager, "s");
        use(*manager, "idle");
    }
    // The idle resource went with the manager, while the one still in use was left to its holder.
    EXPECT_EQ(alive(), (std::set<std::string>{"s"}));
    survivor = nullptr; // no call into the dead manager
    EXPECT_TRUE(alive().empty());
}
