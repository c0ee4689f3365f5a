// A scene's spatial index: which instances (or lights) lie in a box or in a
// view volume. The scene owns two, one for instances and one for lights; the
// listed instances are not owned.
#pragma once

#include "util/aabbox.h"

#include <vector>

namespace Engine
{
class CFrustum;
class CInstance;

class ILayout
{
public:
    virtual void add(CInstance* instance) = 0;
    virtual void remove(CInstance* instance) = 0;
    virtual void clear() = 0;
    // Appends (without emptying `out`) every active instance that passes the
    // time filter and whose world box meets `box` (touching boxes meet).
    virtual void selectInBox(const Util::CAABBox& box, std::vector<CInstance*>& out) = 0;
    // Replaces `out` with every active instance that passes the time filter and
    // that the frustum's volume does not exclude; in the sky pass only planes 1
    // to n - 2 are tested. Each selected instance gets its emptyHook.
    virtual void selectVisible(CFrustum& frustum, std::vector<CInstance*>& out, bool skyPass) = 0;
    // Kept for layouts that want a hint; no caller in the engine.
    virtual void emptyHook2(void* first, void* second) {}
    virtual ~ILayout() = default;
};

// A plain list scanned linearly. Selection allocates nothing once `out` has
// grown to its working size.
class CLinearLayout : public ILayout
{
public:
    std::vector<CInstance*> instances;

    void add(CInstance* instance) override;
    // Removes the first equal entry, keeping the order of the rest.
    void remove(CInstance* instance) override;
    void clear() override;
    void selectInBox(const Util::CAABBox& box, std::vector<CInstance*>& out) override;
    void selectVisible(CFrustum& frustum, std::vector<CInstance*>& out, bool skyPass) override;
};
} // namespace Engine
