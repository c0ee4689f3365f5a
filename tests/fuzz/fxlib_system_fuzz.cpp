// Fuzz target of the effect reader: a CParticleSystemShape from bytes, then two
// systems from its system bytes, each walked by the operations that follow
// the graph a file describes (process order, duration, finite life, box) and
// animated for a few frames (three of 1/30 s and a slow one of 0.5 s).
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_register.h"
#include "util/aabbox.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool registered = []
    {
        FXLIB::registerClasses();
        FXLIB::registerAttribMakers();
        return true;
    }();
    (void)registered;

    Util::CMemoryStream in(false);
    in.setBuffer(std::vector<uint8_t>(data, data + size));
    CParticleSystemShape shape;
    try
    {
        shape.serial(in);
        for (int k = 0; k < 2; ++k)
        {
            std::unique_ptr<FXLIB::CParticleSystem> system(shape.createSystem());
            if (!system)
                continue;
            std::vector<uint32_t> order;
            system->buildProcessOrder(order);
            system->evalDuration();
            system->canFinish();
            Util::CAABBox box;
            system->getBBox(box);
            // A few frames of animation: settings that make a pass run
            // without end (or for minutes) are findings (time-outs).
            for (int frame = 0; frame < 4; ++frame)
                system->step(0, frame == 3 ? 0.5f : 1.f / 30.f, &shape);
            system->getBBox(box);
        }
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    catch (const std::runtime_error& e)
    {
        // The class registry's refusal of an unknown class name; anything
        // else is a fault.
        if (std::string(e.what()).rfind("Unknow class :", 0) != 0)
            throw;
    }
    return 0;
}
