// Fixed-function and fog uniforms (see ffp_uniforms.h).
#include "ffp_uniforms.h"

#include "d3d_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace D3D9Impl
{
namespace Ffp
{
namespace
{
void put(float* out, const D3DCOLORVALUE& c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// (x, y, z, w) * m, row vector times row-major matrix.
std::array<float, 4> transform(const D3DMATRIX& m, float x, float y, float z, float w)
{
    // With w = 1 the fourth row, the translation, is added, as a position needs; with w = 0 it
    // drops out, so a direction is only rotated and scaled.
    std::array<float, 4> r;
    for (int j = 0; j < 4; ++j)
        r[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + w * m.m[3][j];
    return r;
}
} // namespace

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    // The zero start matters because the loops accumulate into r. With row vectors v * (a * b)
    // equals (v * a) * b, so a is applied first: multiply(world, view) takes a point from object
    // to view space.
    D3DMATRIX r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

std::array<float, 9> inverse3x3(const D3DMATRIX& m)
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A NaN or infinite determinant is treated like a zero one, so the division below cannot
    // spread such values into the normals.
    if (det == 0.f || !std::isfinite(det))
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float s = 1.f / det;
    // The adjugate divided by the determinant, row by row. For a diagonal of 2, 4, 5 the
    // determinant is 40 and the first entry is 4 * 5 / 40 = 0.5, the reciprocal of 2.
    return {(e * i - f * h) * s, (c * h - b * i) * s, (b * f - c * e) * s,
            (f * g - d * i) * s, (a * i - c * g) * s, (c * d - a * f) * s,
            (d * h - e * g) * s, (b * g - a * h) * s, (a * e - b * d) * s};
}

ProgramUniforms::ProgramUniforms(GLuint program)
{
    // Starting at 0 leaves the list empty if the query writes nothing; every later lookup then
    // answers -1 and no uniform is sent.
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    ++m_queries;
    m_uniforms.reserve(size_t(std::max(count, 0)));
    for (GLint i = 0; i < count; ++i)
    {
        char name[256] = {};
        GLsizei length = 0;
        glGetProgramResourceName(program, GL_UNIFORM, GLuint(i), GLsizei(sizeof name), &length, name);
        const GLenum property = GL_LOCATION;
        GLint location = -1;
        // Members of uniform blocks are active uniforms too but have no location; GL reports -1
        // for them, which later reads the same as a missing uniform.
        glGetProgramResourceiv(program, GL_UNIFORM, GLuint(i), 1, &property, 1, nullptr, &location);
        m_queries += 2;
        // GL's length leaves out the terminating null. The clamp keeps it between 0 and 255,
        // inside the buffer, whatever the query returned.
        std::string text(name, size_t(std::clamp<GLsizei>(length, 0, GLsizei(sizeof name - 1))));
        // GL lists an array by its first element, so "lf_ff_material[0]" is stored as
        // "lf_ff_material" and findUniforms can ask for the plain name. The location is that of
        // element 0, where the array uploads start.
        if (text.size() > 3 && text.compare(text.size() - 3, 3, "[0]") == 0)
            text.resize(text.size() - 3);
        m_uniforms.emplace_back(std::move(text), location);
    }
}

GLint ProgramUniforms::location(const char* name) const
{
    // A linear search comparing text, meant to run while the locations are collected after linking
    // rather than per draw.
    for (const auto& uniform : m_uniforms)
        if (uniform.first == name)
            return uniform.second;
    return -1;
}

UniformLocations findUniforms(const ProgramUniforms& p)
{
    // The names must match the GLSL declarations letter for letter. A misspelt one gives -1, and
    // uploadUniforms then skips that uniform without any error.
    UniformLocations at;
    at.worldView = p.location("lf_ff_worldView");
    at.projection = p.location("lf_ff_projection");
    at.normalMatrix = p.location("lf_ff_normalMatrix");
    at.textureMatrix = p.location("lf_ff_textureMatrix");
    at.viewport = p.location("lf_ff_viewport");
    at.depthRange = p.location("lf_ff_depthRange");
    at.material = p.location("lf_ff_material");
    at.ambient = p.location("lf_ff_ambient");
    at.lightDiffuse = p.location("lf_ff_lightDiffuse");
    at.lightSpecular = p.location("lf_ff_lightSpecular");
    at.lightAmbient = p.location("lf_ff_lightAmbient");
    at.lightPosition = p.location("lf_ff_lightPosition");
    at.lightDirection = p.location("lf_ff_lightDirection");
    at.lightAttenuation = p.location("lf_ff_lightAttenuation");
    at.lightSpot = p.location("lf_ff_lightSpot");
    at.textureFactor = p.location("lf_ff_textureFactor");
    at.bumpEnv = p.location("lf_ff_bumpEnv");
    at.fog = p.location("lf_dev_fog");
    at.fogColor = p.location("lf_dev_fogColor");
    return at;
}

namespace
{
// Sends a uniform unless the shadow says the program holds the value already.
struct Sender
{
    GLuint program;
    UniformShadow* shadow;
    unsigned sent = 0;

    // Records v as the program's value before the GL call is made, so a caller that gets true must
    // send at once; otherwise the shadow claims a value the program never received. Without a
    // shadow the answer is always true and nothing is recorded.
    bool changed(unsigned slot, const float* v, size_t n)
    {
        if (!shadow)
            return true;
        std::vector<float>& have = shadow->values[slot];
        // The length is compared first, so a light array going from 2 to 3 entries counts as
        // changed. The comparison is bitwise: 0.0 and -0.0 differ, while a NaN with the same bits
        // counts as equal and is not sent again.
        if (have.size() == n && memcmp(have.data(), v, n * sizeof(float)) == 0)
            return false;
        have.assign(v, v + n);
        return true;
    }
    void matrix4(unsigned slot, GLint at, unsigned count, const float* v)
    {
        if (changed(slot, v, size_t(count) * 16))
        {
            glProgramUniformMatrix4fv(program, at, GLsizei(count), GL_FALSE, v);
            ++sent;
        }
    }
    // GL_TRUE makes GL transpose on upload, so the row-major array arrives as the same
    // mathematical matrix. matrix4 passes GL_FALSE and so delivers the transpose instead.
    void matrix3Transposed(unsigned slot, GLint at, const float* v)
    {
        if (changed(slot, v, 9))
        {
            glProgramUniformMatrix3fv(program, at, 1, GL_TRUE, v);
            ++sent;
        }
    }
    void vec4(unsigned slot, GLint at, unsigned count, const float* v)
    {
        if (changed(slot, v, size_t(count) * 4))
        {
            glProgramUniform4fv(program, at, GLsizei(count), v);
            ++sent;
        }
    }
    void vec2(unsigned slot, GLint at, const float* v)
    {
        if (changed(slot, v, 2))
        {
            glProgramUniform2fv(program, at, 1, v);
            ++sent;
        }
    }
};
} // namespace

unsigned uploadUniforms(GLuint p, const UniformLocations& at, const UniformState& s, UniformShadow* shadow)
{
    // The slot numbers below, 0 to 18, index the 19 entries of UniformShadow::values. A new
    // uniform needs a slot of its own and a larger array; two sharing a slot would keep
    // overwriting each other's record.
    Sender send{p, shadow};
    const DWORD* rs = s.renderStates;
    if (at.worldView >= 0 || at.normalMatrix >= 0)
    {
        // Direct3D's row-major matrices read column-major are their
        // transposes, so the programs compute M * v for Direct3D's v * M.
        const D3DMATRIX worldView = multiply(*s.world, *s.view);
        if (at.worldView >= 0)
            send.matrix4(0, at.worldView, 1, &worldView.m[0][0]);
        if (at.normalMatrix >= 0)
        {
            // Normals go through the inverse transpose: n * inverse(A)^T,
            // i.e. inverse(A) * n as the program writes it.
            const std::array<float, 9> inv = inverse3x3(worldView);
            send.matrix3Transposed(1, at.normalMatrix, inv.data());
        }
    }
    if (at.projection >= 0)
        send.matrix4(2, at.projection, 1, &s.projection->m[0][0]);
    if (at.textureMatrix >= 0)
    {
        // The device keeps a pointer per stage, but the uniform array needs contiguous floats,
        // hence the copy. All kStages pointers are followed, so none may be null when the program
        // has texture matrices.
        float m[kStages][16];
        for (unsigned i = 0; i < kStages; ++i)
            memcpy(m[i], &s.textureMatrices[i]->m[0][0], sizeof m[i]);
        send.matrix4(3, at.textureMatrix, kStages, &m[0][0]);
    }
    if (at.viewport >= 0)
    {
        const float v[4] = {float(s.viewport->X), float(s.viewport->Y), float(s.viewport->Width),
                            float(s.viewport->Height)};
        send.vec4(4, at.viewport, 1, v);
    }
    if (at.depthRange >= 0)
    {
        const float v[2] = {s.viewport->MinZ, s.viewport->MaxZ};
        send.vec2(5, at.depthRange, v);
    }
    if (at.material >= 0)
    {
        // The row order is the index the vertex program uses: 0 diffuse, 1 ambient, 2 specular, 3
        // emissive, 4 the power in x. Zeroing the unused part of row 4 keeps the shadow comparison
        // stable.
        float m[5][4] = {};
        put(m[0], s.material->Diffuse);
        put(m[1], s.material->Ambient);
        put(m[2], s.material->Specular);
        put(m[3], s.material->Emissive);
        m[4][0] = s.material->Power;
        send.vec4(6, at.material, 5, &m[0][0]);
    }
    if (at.ambient >= 0)
        send.vec4(7, at.ambient, 1, colourOf(rs[D3DRS_AMBIENT]).data());
    // lightDiffuse gates all the light uniforms: without it none of the others is computed or
    // sent.
    if (at.lightDiffuse >= 0 && s.lightCount > 0)
    {
        // Lights move to view space, where the program lights.
        float diffuse[kLights][4] = {}, specular[kLights][4] = {}, ambient[kLights][4] = {};
        float position[kLights][4] = {}, direction[kLights][4] = {}, attenuation[kLights][4] = {},
              spot[kLights][4] = {};
        const unsigned n = s.lightCount < kLights ? s.lightCount : kLights;
        for (unsigned i = 0; i < n; ++i)
        {
            const D3DLIGHT9& l = *s.lights[i];
            put(diffuse[i], l.Diffuse);
            put(specular[i], l.Specular);
            put(ambient[i], l.Ambient);
            const auto pos = transform(*s.view, l.Position.x, l.Position.y, l.Position.z, 1.f);
            auto dir = transform(*s.view, l.Direction.x, l.Direction.y, l.Direction.z, 0.f);
            // The length is taken after the view transform, so scaling in the view matrix cancels
            // out. A zero direction stays zero instead of becoming NaN.
            const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            if (length > 0.f)
                for (int k = 0; k < 3; ++k)
                    dir[k] /= length;
            position[i][0] = pos[0];
            position[i][1] = pos[1];
            position[i][2] = pos[2];
            // The spare w components carry scalars: the range goes with the position and the
            // falloff with the direction, where the generated light code reads them.
            position[i][3] = l.Range;
            direction[i][0] = dir[0];
            direction[i][1] = dir[1];
            direction[i][2] = dir[2];
            direction[i][3] = l.Falloff;
            attenuation[i][0] = l.Attenuation0;
            attenuation[i][1] = l.Attenuation1;
            attenuation[i][2] = l.Attenuation2;
            // Half angles, since Theta and Phi span the whole cone. A Theta of 60 degrees gives
            // cos 30 = 0.866 and a Phi of 90 gives cos 45 = 0.707, so the inner cone has the
            // larger cosine.
            spot[i][0] = std::cos(l.Theta * 0.5f);
            spot[i][1] = std::cos(l.Phi * 0.5f);
        }
        // Only the first n entries are sent. Later ones keep old values, which is harmless as long
        // as the program was generated for no more than n lights.
        send.vec4(8, at.lightDiffuse, n, &diffuse[0][0]);
        if (at.lightSpecular >= 0)
            send.vec4(9, at.lightSpecular, n, &specular[0][0]);
        if (at.lightAmbient >= 0)
            send.vec4(10, at.lightAmbient, n, &ambient[0][0]);
        if (at.lightPosition >= 0)
            send.vec4(11, at.lightPosition, n, &position[0][0]);
        if (at.lightDirection >= 0)
            send.vec4(12, at.lightDirection, n, &direction[0][0]);
        if (at.lightAttenuation >= 0)
            send.vec4(13, at.lightAttenuation, n, &attenuation[0][0]);
        if (at.lightSpot >= 0)
            send.vec4(14, at.lightSpot, n, &spot[0][0]);
    }
    if (at.textureFactor >= 0)
        send.vec4(15, at.textureFactor, 1, colourOf(rs[D3DRS_TEXTUREFACTOR]).data());
    if (at.bumpEnv >= 0)
    {
        float m[kStages][4];
        for (unsigned i = 0; i < kStages; ++i)
        {
            const DWORD* ts = s.stageStates[i];
            // The states hold float bits in a DWORD. In this order the pixel program's dot with
            // .xz yields du * M00 + dv * M10, and the one with .yw yields du * M01 + dv * M11.
            m[i][0] = asFloat(ts[D3DTSS_BUMPENVMAT00]);
            m[i][1] = asFloat(ts[D3DTSS_BUMPENVMAT01]);
            m[i][2] = asFloat(ts[D3DTSS_BUMPENVMAT10]);
            m[i][3] = asFloat(ts[D3DTSS_BUMPENVMAT11]);
        }
        send.vec4(16, at.bumpEnv, kStages, &m[0][0]);
    }
    if (at.fog >= 0)
    {
        // Linear fog (table or vertex mode), on fixed-function and
        // programmable draws alike.
        const bool on = rs[D3DRS_FOGENABLE] != 0 &&
                        (rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR || rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR);
        // x is the on switch, y the start and z the end. Fog enabled with neither mode linear
        // sends x = 0; start and end are sent regardless.
        const float fog[4] = {on ? 1.f : 0.f, asFloat(rs[D3DRS_FOGSTART]), asFloat(rs[D3DRS_FOGEND]), 0.f};
        send.vec4(17, at.fog, 1, fog);
        if (at.fogColor >= 0)
            send.vec4(18, at.fogColor, 1, colourOf(rs[D3DRS_FOGCOLOR]).data());
    }
    return send.sent;
}
} // namespace Ffp
} // namespace D3D9Impl
