// Fuzz target of the particle readers that effect files reach below the
// system: the first byte picks the way in.
//   0: texture records (readParticleTexture) until the data ends;
//   1: one bindable by polymorphic pointer: a force or a particle renderer
//      of the library ("CPSRibbon", "CPSFace", "CPSFaceLookAt"), or
//      "CFuzzRenderer", a renderer joining every attribute mix-in; an
//      accepted force then acts once on each of its targets.
// Everything a read made is freed through CPSLocated::discardRead.
#include "fuzz_support.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_attrib_maker_register.h"
#include "fxlib/ps_force.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_particle.h"
#include "fxlib/ps_particle_mixins.h"
#include "fxlib/ps_register.h"
#include "fxlib/texture_grouped.h"
#include "util/class_registry.h"
#include "util/log.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
class CFuzzRenderer : public FXLIB::CPSParticle,
                      public FXLIB::CPSColoredParticle,
                      public FXLIB::CPSSizedParticle,
                      public FXLIB::CPSRotated2DParticle,
                      public FXLIB::CPSRotated3DPlaneParticle,
                      public FXLIB::CPSTexturedParticle,
                      public FXLIB::CPSMultiTexturedParticle
{
public:
    std::string getClassName() const override { return "CFuzzRenderer"; }
    void serial(Util::IMStream& f) override
    {
        CPSParticle::serial(f);
        serialColor(f);
        serialSize(f);
        serialAngle(f);
        serialBasis(f);
        serialTexture(f);
        serialMultiTexture(f);
    }
    bool drawsTransparent() const override { return true; }
    bool drawsOpaque() const override { return false; }
    bool queryFlagA() const override { return false; }
    bool queryFlagB() const override { return true; }
    uint32_t getTriangleCount() const override { return 0; }
    float queryAmount() const override { return 0.f; }
    FXLIB::CPSLocated* getOwnerLocated() const override { return getOwner(); }
    void onColorChanged() override {}
    void onTextureChanged() override {}
    void updateTextureAddressing(Driver3D::IDriver*) override {}
    void onParticleCreated(const FXLIB::CPSNewParticleInfo& info) override
    {
        colorParticleCreated(info);
        sizeParticleCreated(info);
    }
    void onParticleDeleted(uint32_t index) override
    {
        colorParticleDeleted(index);
        sizeParticleDeleted(index);
    }
    void onCapacityChanged(uint32_t capacity) override
    {
        colorCapacityChanged(capacity);
        sizeCapacityChanged(capacity);
    }
};

void readTextures(Util::IMStream& in)
{
    while (in.getBytesLeft() != 0)
        FXLIB::readParticleTexture(in);
}

void readBindable(Util::IMStream& in)
{
    FXLIB::CPSLocatedBindable* read = nullptr;
    in.serialPtr(read);
    auto* force = dynamic_cast<FXLIB::CPSForce*>(read);
    if (!force || !force->getOwner())
        return;
    FXLIB::CParticleSystem::integrationStep = 0.01f;
    for (uint32_t k = 0; k < force->getNumTargets(); ++k)
        force->applyForces(force->getTarget(k));
    FXLIB::CParticleSystem::integrationStep = 0.f;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    FXLIB::registerClasses();
    FXLIB::registerAttribMakers();
    Util::registerClass("CFuzzRenderer", []() -> Util::IStreamable* { return new CFuzzRenderer; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data + 1, size - 1));
    FXLIB::CParticleSystem holder; // discardRead's "system", empty
    try
    {
        if (data[0] == 0)
            readTextures(in);
        else
            readBindable(in);
    }
    catch (const Util::EStreamEndOfData& e)
    {
        Util::debugPrintf("refused: %s", e.what());
    }
    catch (const Util::EStreamFormat& e)
    {
        Util::debugPrintf("refused: %s", e.what());
    }
    catch (const Util::EVersionException& e)
    {
        Util::debugPrintf("refused: %s", e.what());
    }
    catch (const std::runtime_error& e)
    {
        // The class registry's refusal of an unknown class name; anything
        // else is a fault.
        if (std::string(e.what()).rfind("Unknow class :", 0) != 0)
        {
            FXLIB::CPSLocated::discardRead(in, &holder);
            throw;
        }
        Util::debugPrintf("refused: %s", e.what());
    }
    FXLIB::CPSLocated::discardRead(in, &holder);
    return 0;
}
