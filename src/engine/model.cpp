/*
 * Gathers a bank's models by appending to the caller's list, and preloads them from such a list,
 * outside forEach.
 */
#include "engine/model.h"

namespace Engine
{
void CModelBank::enumerate(std::vector<IModel*>& out) const
{
    forEach([&out](IModel* model) { out.push_back(model); });
}

void CModelBank::preloadAll(CSceneRenderContext* ctx)
{
    std::vector<IModel*> models;
    enumerate(models);
    for (IModel* model : models)
        model->preloadResources(ctx);
}
} // namespace Engine
