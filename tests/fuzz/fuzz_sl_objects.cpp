// Fuzz target: the shading-language objects that scene files carry inside
// light materials, read as one polymorphic pointer.
//
// The first byte picks the way in: 0 a texture-coordinate generator, 1 a
// shader parameter, 2 a shader texture, 3 a shade tree (node pointer), whose
// expression is then written. The readers' documented failures are
// the stream's errors and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "sl/code_gen_state.h"
#include "sl/node.h"
#include "sl/register_classes.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace
{
template <class T> void readOne(const uint8_t* data, size_t size)
{
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data, size));
    Util::CSmartPtr<T> object;
    try
    {
        in.serialPtr(object);
        // A tree that was accepted must write itself without recursing forever.
        if constexpr (std::is_same<T, SL::CNode>::value)
        {
            if (object)
                object->getCode(SL::CCodeGenState());
        }
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const std::runtime_error& e)
    {
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    SL::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    switch (data[0] % 4)
    {
    case 0:
        readOne<SL::CTexCoordGen>(data + 1, size - 1);
        break;
    case 1:
        readOne<SL::CShaderParam>(data + 1, size - 1);
        break;
    case 2:
        readOne<SL::CShaderTexture>(data + 1, size - 1);
        break;
    default:
        readOne<SL::CNode>(data + 1, size - 1);
        break;
    }
    return 0;
}
