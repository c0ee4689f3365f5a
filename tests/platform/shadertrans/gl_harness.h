// A minimal OpenGL 4.5 harness for translated programs: an offscreen SDL
// context, the device's conventions (clip space with y up at row 0, depth 0..1),
// trivial epilogues, a 32x32 RGBA8 target read back row 0 first.
#pragma once

#include "shadertrans/shadertrans.h"

#include <SDL.h>

#include <map>
#include <string>
#include <vector>

class GlHarness
{
public:
    static const int size = 32;

    struct Attribute
    {
        uint32_t usage, usageIndex;
        std::vector<float> values; // four floats per vertex
    };

    GlHarness();
    ~GlHarness();
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }

    // A 1x1 RGBA texture of `rgba` (0xAABBGGRR in memory order R, G, B, A) at unit `unit`.
    void texture(int unit, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // Links both programs with the trivial epilogues; false with error() on failure.
    bool draw(const ShaderTrans::Program& vs, const ShaderTrans::Program& ps,
              const std::vector<Attribute>& attributes, int vertexCount,
              const std::vector<float>& vertexConstants, const std::vector<float>& pixelConstants);
    // RGBA bytes of the pixel at (x, y), y = 0 the top row.
    const uint8_t* pixel(int x, int y) const { return &m_pixels[size_t(y * size + x) * 4]; }

private:
    struct Gl;
    Gl* m_gl = nullptr;
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    bool m_ok = false;
    std::string m_error;
    std::vector<uint8_t> m_pixels;
    unsigned m_fbo = 0, m_colour = 0;
    std::map<int, unsigned> m_textures;
};
