// The effect model: a scene model whose instances run a particle effect read
// from an effect file. The file is read once, by the first instance creation
// that succeeds, into a shape from which every instance makes its own system;
// the systems of one model share the shape's process order.
//
// Particle axes are the engine's with Y and Z exchanged (toFXMatrix).
#pragma once

#include "engine/model.h"
#include "util/matrix34.h"
#include "util/smart_ptr.h"

#include <memory>
#include <string>
#include <vector>

class CParticleSystemShape;

namespace Driver3D
{
class CTexture;
}

namespace Engine
{
// S T S with S the exchange of Y and Z: converts a transform between engine
// and particle axes, both ways.
Util::CMatrix34 toFXMatrix(const Util::CMatrix34& transform);

// Registers "CFX", "CFXInstance" and every class of the particle library with
// the class registry; once per process, later calls return at once.
void registerFXClasses();

class CFX : public IModel
{
public:
    CFX(const std::string& fileName = std::string(), const std::string& modelName = std::string());
    // Requires no reference left (the reference-count rule).
    ~CFX() override;

    std::string getClassName() const override { return "CFX"; }
    // Version 0: the effect file name, then the model name.
    void serial(Util::IMStream& stream) override;
    // A new CFXInstance; the scene is not used. The effect file is read first
    // while the model has no shape, then the instance's system is made from
    // the shape. A file that fails either step (missing, short, of another
    // class or version, damaged system bytes) gives an instance running the
    // default effect and the log line "CFX: cannot read effect file '<file>'
    // (<reason>): default effect used", once for as long as the reason stays
    // the same; the model then keeps no shape so the next creation tries the
    // file again.
    CInstance* createInstance(CScene* scene) override;
    // While no texture is known: collects the textures of a temporary
    // instance's system and uploads each through the context's device.
    // Nothing without a device.
    void preloadResources(CSceneRenderContext* ctx) override;
    bool hasVertexBuffer() const override { return false; }

    const std::string& getFileName() const { return m_fileName; }
    // Null until the effect file has been read.
    CParticleSystemShape* getShape() const { return m_shape.get(); }
    const std::vector<Util::CSmartPtr<Driver3D::CTexture>>& getTextures() const { return m_textures; }

private:
    // The shape read from the effect file; throws what the read throws.
    std::unique_ptr<CParticleSystemShape> readShape() const;

    std::unique_ptr<CParticleSystemShape> m_shape;
    std::string m_fileName;
    std::string m_lastFailure; // the reason last logged for the file, if any
    std::vector<Util::CSmartPtr<Driver3D::CTexture>> m_textures;
};
} // namespace Engine
