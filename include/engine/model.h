// Models: named, reference-counted resources from which instances are created,
// kept by name in a scene's model bank. The bank owns its models; an idle
// model stays cached within the bank's size limit.
#pragma once

#include "util/rsc_manager.h"
#include "util/streamable.h"

#include <string>
#include <vector>

namespace Engine
{
class CInstance;
class CScene;
class CSceneRenderContext;

class IModel : public Util::IStreamable, public Util::CRsc
{
public:
    explicit IModel(const std::string& name = std::string()) : Util::CRsc(name) {}
    ~IModel() override = default;

    std::string getClassName() const override { return std::string(); }
    void serial(Util::IMStream& stream) override {}
    // A new instance of the model for that scene, or null; owned by the caller.
    virtual CInstance* createInstance(CScene* scene) = 0;
    // Prepares device resources through the context.
    virtual void preloadResources(CSceneRenderContext* ctx) {}
    virtual bool hasVertexBuffer() const { return false; }
};

class CModelBank : public Util::CRscManager<IModel>
{
public:
    // preloadResources on every model of the bank, in use or idle.
    void preloadAll(CSceneRenderContext* ctx);
    // Every model of the bank (in use first, then idle), each once.
    void enumerate(std::vector<IModel*>& out) const;
};
} // namespace Engine
