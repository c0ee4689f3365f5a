/*
 * Checks intrusive reference counting and observer pointers on small local types whose
 * destructors, payloads or callbacks make lifetime events visible. The counting tests hand a raw
 * object to smart pointers and compare its count, a death counter and the recorded creator calls
 * after each step. The observer tests take a proxy that is shared by the observers of one target,
 * then let the target or the observers go and check what the other side sees.
 */
#include "util/obs_ptr.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Counts deaths in an int that belongs to the test, so the result can still be read after the
// object is gone. That int must outlive the object.
struct CCounted : Util::CRefCounter
{
    explicit CCounted(int* deaths) : deaths(deaths) {}
    ~CCounted() override { ++*deaths; }
    int* deaths;
};

// A counter that is not the first base, as for a pixel shader.
struct CShaderPart
{
    virtual ~CShaderPart() = default;
    int payload = 7;
};
// Converting a pointer to this type into a Util::CRefCounter pointer has to shift the address past
// CShaderPart; counting at the unshifted address would touch the wrong subobject.
struct CLateCounted : CShaderPart, Util::CRefCounter
{
};

// Keeps the notices in order of arrival, so a test can check both their number and which change
// caused them.
struct CRecordingCreator : Util::CRefCounterCreator
{
    void onSoleReference(Util::CRefCounter* object) override { events.push_back({'s', object}); }
    void onSharedReference(Util::CRefCounter* object) override { events.push_back({'S', object}); }
    std::vector<std::pair<char, Util::CRefCounter*>> events;
};

struct CWatched : Util::CObsPtrTarget
{
    int value = 3;
};
struct CWatchedLate : CShaderPart, CWatched
{
};
} // namespace

TEST(RefCounter, CreatorIsToldOnlyAboutSharingChanges)
{
    int deaths = 0;
    CRecordingCreator creator;
    CCounted* object = new CCounted(&deaths);
    // Set while the count is still 0, so the creator is in place for the first owner as well.
    object->setCreator(&creator);
    {
        Util::CSmartPtr<CCounted> owner(object);
        EXPECT_TRUE(creator.events.empty()); // 0 -> 1 is not reported
        {
            Util::CSmartPtr<CCounted> second(owner);
            ASSERT_EQ(creator.events.size(), 1u);
            EXPECT_EQ(creator.events[0].first, 'S');
            EXPECT_EQ(creator.events[0].second, object);
            Util::CSmartPtr<CCounted> third = second;
            EXPECT_EQ(object->getRefCount(), 3);
            EXPECT_EQ(creator.events.size(), 1u); // 2 -> 3 is not reported
        }
        ASSERT_EQ(creator.events.size(), 2u); // 3 -> 2 silent, 2 -> 1 "sole"
        EXPECT_EQ(creator.events[1].first, 's');
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(creator.events.size(), 2u); // 1 -> 0 deletes without a notice
}

TEST(RefCounter, AssignmentKeepsOrSwapsReferences)
{
    int deaths = 0;
    CCounted* a = new CCounted(&deaths);
    CCounted* b = new CCounted(&deaths);
    Util::CSmartPtr<CCounted> p(a);
    // One reference is held here, so releasing before acquiring would delete the object that is
    // being assigned.
    p = p; // self-assignment
    p = a; // the same raw pointee
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(deaths, 0);
    p = b; // releases a (its last reference) and holds b
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b->getRefCount(), 1);
    // The move hands the reference over, so b stays at 1 and p ends up null.
    Util::CSmartPtr<CCounted> q(std::move(p));
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(b->getRefCount(), 1);
    q = nullptr;
    EXPECT_EQ(deaths, 2);
    EXPECT_TRUE(q == nullptr);
}

TEST(RefCounter, CounterBehindAnotherBaseIsReached)
{
    CLateCounted* object = new CLateCounted;
    Util::CSmartPtr<CLateCounted> p(object);
    Util::CSmartPtr<CLateCounted> q(p);
    EXPECT_EQ(object->getRefCount(), 2);
    EXPECT_EQ(q->payload, 7);
}

TEST(RefCounter, DeletingAReferencedObjectIsLogged)
{
    LogCapture log;
    int deaths = 0;
    CCounted* object = new CCounted(&deaths);
    object->addRef();
    delete object; // a programming error: logged, no break without a debugger
    EXPECT_NE(log.text().find("destroyed with 1 references left"), std::string::npos);
}

TEST(ObsPtr, ReadsNullOnceTheTargetIsGone)
{
    CWatched* target = new CWatched;
    Util::CObsPtr<CWatched> first(target);
    Util::CObsPtr<CWatched> second;
    second = target;
    EXPECT_EQ(first.getProxy(), second.getProxy()); // one proxy per target
    EXPECT_EQ(first.getProxy()->getRefCount(), 2);
    EXPECT_EQ(second->value, 3);
    // Both observers still hold the proxy, so it outlives the target and can answer null for them.
    delete target;
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), nullptr);
}

TEST(ObsPtr, ProxyDiesWithItsLastObserverAndIsMadeAgain)
{
    CWatched target;
    // Usable only while a or b lives. It is not compared with the later proxy, because a new
    // allocation may reuse the same address.
    Util::CObsPtrProxy* firstProxy = nullptr;
    {
        Util::CObsPtr<CWatched> a(&target);
        Util::CObsPtr<CWatched> b(&target);
        firstProxy = a.getProxy();
        EXPECT_EQ(Util::CObsPtrTarget::getProxy(&target), firstProxy);
    }
    // Both observers gone: the proxy is deleted and the target forgot it, so
    // the next request makes a fresh one that watches the same target.
    Util::CObsPtr<CWatched> c(&target);
    ASSERT_NE(c.getProxy(), nullptr);
    EXPECT_EQ(c.getProxy()->getTarget(), &target);
    EXPECT_EQ(c.getProxy()->getRefCount(), 1);
    EXPECT_EQ(c.get(), &target);
}

TEST(ObsPtr, NullAndOffsetTargets)
{
    EXPECT_EQ(Util::CObsPtrTarget::getProxy(nullptr), nullptr);
    Util::CObsPtr<CWatched> none(static_cast<CWatched*>(nullptr));
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_EQ(none.getProxy(), nullptr);

    // The CObsPtrTarget part lies behind CShaderPart, so its address differs from &late; get()
    // must still return the address of the whole object.
    CWatchedLate late;
    Util::CObsPtr<CWatchedLate> p(&late);
    EXPECT_EQ(p.get(), &late);
    EXPECT_EQ(p->payload, 7);
}
