// A headless device on a small window, with helpers to read pixels back and to
// make shaders from hand-written GLSL in the translation library's container.
#pragma once

#include "d3d9.h"
#include "d3d9_standin.h"
#include "shadertrans/shadertrans.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RhwVertex
{
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
constexpr DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct XyzVertex
{
    float x, y, z;
    D3DCOLOR diffuse;
};
constexpr DWORD kXyzFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { createDevice(8, 8, D3DFMT_A8R8G8B8); }
    void TearDown() override { destroyDevice(); }

    void createDevice(UINT width, UINT height, D3DFORMAT format);
    void destroyDevice();
    D3DPRESENT_PARAMETERS presentParameters(UINT width, UINT height, D3DFORMAT format) const;

    // Pixels of a render-target surface as 0xAARRGGBB, row 0 first.
    std::vector<uint32_t> readTarget(IDirect3DSurface9* surface);
    std::vector<uint32_t> readBackBuffer();
    uint32_t backBufferPixel(unsigned x, unsigned y) { return readBackBuffer()[y * width + x]; }

    // A quad of pre-transformed vertices covering [x0,x1) x [y0,y1) pixels.
    void drawRhwQuad(float x0, float y0, float x1, float y1, D3DCOLOR colour, float z = 0.f);

    IDirect3DVertexShader9* vertexShader(const std::string& body,
                                         const std::vector<ShaderTrans::VertexInput>& inputs,
                                         const std::string& declarations = "");
    IDirect3DPixelShader9* pixelShader(const std::string& body, const std::vector<uint32_t>& varyings,
                                       const std::string& declarations = "", uint32_t floatRegisters = 0,
                                       std::vector<ShaderTrans::Sampler> samplers = {});

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    UINT width = 0, height = 0;
};

// Channel distance in 8-bit units, the largest over the four channels.
int colourDistance(uint32_t a, uint32_t b);
