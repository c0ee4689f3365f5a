/*
 * Represents an effect file as a model: the file is read when the first instance is created, and
 * the resulting shape is kept to make a separate particle system for each instance. If reading or
 * building fails, the instance gets a null system and so falls back on its default effect, which
 * keeps scene loading going. The axis conversion shared with the instances and the class
 * registration needed for streaming are here too.
 */
#include "engine/fx_model.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "engine/fx_instance.h"
#include "engine/scene_render_context.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_register.h"
#include "util/class_registry.h"
#include "util/file_stream.h"
#include "util/log.h"

#include <stdexcept>
#include <utility>

namespace Engine
{
namespace
{
const char* const ShapeClassName = "CParticleSystemShape";

Util::IStreamable* createFX()
{
    return new CFX;
}
Util::IStreamable* createFXInstance()
{
    // Null arguments give an instance with the default effect and no model, ready for its serial
    // to fill in.
    return new CFXInstance(nullptr, nullptr);
}
} // namespace

// Exchanges the y and z axes on both sides of the transform: translation (1, 2, 3) becomes (1, 3,
// 2). Applying it twice gives back the input, so it converts in either direction.
Util::CMatrix34 toFXMatrix(const Util::CMatrix34& transform)
{
    // S T S: rows 1 and 2 exchanged, then columns 1 and 2.
    Util::CMatrix34 result = transform;
    for (int column = 0; column < 3; ++column)
        std::swap(result.m(1, column), result.m(2, column));
    for (int row = 0; row < 3; ++row)
        std::swap(result.m(row, 1), result.m(row, 2));
    std::swap(result.t.y, result.t.z);
    return result;
}

void registerFXClasses()
{
    static bool done = false;
    if (done)
        return;
    Util::registerClass("CFX", &createFX);
    Util::registerClass("CFXInstance", &createFXInstance);
    FXLIB::registerClasses();
    // Set last, so that if a registration throws, a later call tries again.
    done = true;
}

CFX::CFX(const std::string& fileName, const std::string& modelName) : IModel(modelName), m_fileName(fileName)
{
}

CFX::~CFX() = default;

// Streams the file name and model name but not the shape, which createInstance reads from the
// file.
void CFX::serial(Util::IMStream& stream)
{
    stream.serialVersion(0);
    stream.serialString(m_fileName);
    stream.serialString(m_name);
}

// Returns a complete shape or throws; a half-read one is freed by its unique_ptr and does not
// reach m_shape.
std::unique_ptr<CParticleSystemShape> CFX::readShape() const
{
    auto shape = std::make_unique<CParticleSystemShape>();
    Util::CFileStream file;
    file.open(m_fileName);
    // The header has the form of a polymorphic pointer with a fixed class:
    // tag and id are read and not looked at.
    uint32_t tag = 0;
    uint64_t id = 0;
    file.serial(tag);
    file.serial(id);
    std::string className;
    file.serialString(className);
    if (className != ShapeClassName)
        throw std::runtime_error("Bad fx format");
    shape->serial(file);
    file.close();
    return shape;
}

CInstance* CFX::createInstance(CScene* scene)
{
    FXLIB::CParticleSystem* system = nullptr;
    try
    {
        if (!m_shape)
            m_shape = readShape();
        system = m_shape->createSystem();
    }
    catch (const std::exception& e)
    {
        // Damage found reading the file or making the system from its bytes
        // takes the same way: the default effect, one line for the file.
        m_shape.reset();
        if (m_lastFailure != e.what())
        {
            m_lastFailure = e.what();
            Util::debugPrintf("CFX: cannot read effect file '%s' (%s): default effect used",
                              m_fileName.c_str(), e.what());
        }
    }
    return new CFXInstance(this, system);
}

void CFX::preloadResources(CSceneRenderContext* ctx)
{
    // Textures already collected mean the work is done; an effect without textures goes through it
    // again on each call.
    if (!m_textures.empty() || !ctx || !ctx->driver)
        return;
    // A throwaway instance gives access to a system's textures. The smart pointers in m_textures
    // keep them alive once it is destroyed. For an unreadable file these are the default effect's
    // textures.
    std::unique_ptr<CInstance> instance(createInstance(nullptr));
    auto* fx = dynamic_cast<CFXInstance*>(instance.get());
    if (!fx || !fx->getSystem())
        return;
    fx->getSystem()->collectTextures(m_textures, ctx->driver);
    for (const Util::CSmartPtr<Driver3D::CTexture>& texture : m_textures)
        ctx->driver->uploadTexture(texture.get());
}
} // namespace Engine
