// Fuzz target of the shading-language objects that scene files carry (inside
// light materials): one polymorphic pointer read from the data, as a
// texture-coordinate generator, a shader parameter or a shader texture (the
// first byte chooses). The readers' documented failures are the stream's
// errors and the class registry's unknown-class error.
#include "sl/register_classes.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace
{
template <class T> void readOne(const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    Util::CSmartPtr<T> object;
    in.serialPtr(object);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SL::registerClasses();
    if (size == 0)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try
    {
        switch (data[0] % 3)
        {
        case 0:
            readOne<SL::CTexCoordGen>(bytes);
            break;
        case 1:
            readOne<SL::CShaderParam>(bytes);
            break;
        default:
            readOne<SL::CShaderTexture>(bytes);
            break;
        }
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const std::runtime_error&) // the class registry's "Unknow class :" error
    {
    }
    return 0;
}
