// Saves and restores the device's projection, view, scissor and depth range
// around passes that draw into another target or in screen space. Records are
// pushed and popped strictly in stack order. The scope form (driver, width,
// height, flip) pushes and switches to an orthographic screen projection with
// an identity view; its destructor pops, unless the driver is gone by then.
#pragma once

#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/obs_ptr.h"
#include "util/vector4.h"

#include <vector>

namespace Driver3D
{
class IDriver;

class CViewStateStack
{
public:
    struct CViewRecord
    {
        Util::CMatrix4 projection; // transposed form, as the driver returns it
        Util::CMatrix34 view;
        Util::CVector4 scissor; // relative x, y, width, height
        float minZ;
        float maxZ;
    };

    CViewStateStack() = default;
    // push, then setScreenOrthographic (width, height, flip) and an identity
    // view matrix.
    CViewStateStack(IDriver* driver, float width, float height, bool flip);
    ~CViewStateStack();
    CViewStateStack(const CViewStateStack&) = delete;
    CViewStateStack& operator=(const CViewStateStack&) = delete;

    // Saves projection, view, scissor and depth range, then sets the depth
    // range to (0, 1).
    void push(IDriver* driver);
    // Restores projection, view, scissor and depth range from the last record
    // and removes it. The stack must not be empty.
    void pop(IDriver* driver);

    size_t size() const { return m_records.size(); }

private:
    std::vector<CViewRecord> m_records;
    Util::CObsPtr<IDriver> m_driver;
};
} // namespace Driver3D
