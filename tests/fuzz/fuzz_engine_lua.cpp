// Fuzz targets of the Lua materials:
//  - fuzz_engine_lua_records: the stored records 'luma' (CLuaMaterial) and
//    'lmtl' (CLightMaterial, CLightMaterialLua), read as polymorphic pointers
//    created by class name; the first byte chooses a material (even) or a
//    light material (odd). Documented failures: the stream's errors and the
//    class registry's unknown-class error.
//  - fuzz_engine_lua_scripts (LF_FUZZ_LUA_SCRIPTS): the bytes are a material
//    script file defining "m" (a Lua material) and "l" (a light material).
//    A Lua material logs every failure itself; a Lua light material throws
//    standard exceptions. Scripts get an instruction budget so that a loop
//    ends as a Lua error instead of a hang.
#include "fuzz_support.h"

#include "driver3d/driver_loader.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "util/file_stream.h"
#include "util/lua_state.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Engine::registerClasses();
    Driver3D::registerClasses();
    return 0;
}

#ifdef LF_FUZZ_LUA_SCRIPTS
namespace
{
void budgetHook(lua_State* L, lua_Debug*)
{
    luaL_error(L, "instruction budget exhausted");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> script;
    script = Fuzz::bytesOf(data, size);
    Util::addMemoryFile("fuzz_material.lua", &script);
    Util::CLuaState lua;
    lua.setMemoryLimit(size_t(64) << 20); // below the program's default: quicker to reach
    lua.openLibraries();
    lua_sethook(lua.getState(), &budgetHook, LUA_MASKCOUNT, 200000);
    Engine::CSceneRenderContext ctx;
    ctx.luaState = &lua;
    Util::CSmartPtr<Engine::CLuaMaterial> material(new Engine::CLuaMaterial("fuzz_material.lua", "m"));
    material->getDescription(&ctx);
    Util::CSmartPtr<Engine::CLightMaterialLua> light(new Engine::CLightMaterialLua("fuzz_material.lua", "l"));
    try
    {
        light->getShader(&ctx);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data + 1, size - 1));
    try
    {
        if (data[0] % 2 == 0)
        {
            Util::CSmartPtr<Engine::CMaterialBase> material;
            in.serialPtr(material);
            if (material)
            {
                Util::CSmartPtr<Engine::CMaterialBase> copy(material->clone());
                (void)material->equals(*copy);
            }
        }
        else
        {
            Util::CSmartPtr<Engine::CLightMaterialBase> light;
            in.serialPtr(light);
            if (light)
                (void)light->equals(*light);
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
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
    return 0;
}
#endif
