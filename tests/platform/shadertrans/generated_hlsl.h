// The HLSL texts the shade-tree generator writes for its worked example (one
// texture sampled at texture-coordinate set 0, multiplied by one constant), built
// from the generator's literal pieces.
#pragma once

#include <string>

namespace GeneratedHlsl
{

// vertexProgram() and pixelProgram() both embed this text, so the two stages agree on member names
// and semantics.
inline std::string outputStructure()
{
    return "struct VS_OUTPUT\n{\n    float4 Position  : POSITION;\n    float4 TexCoord0 : TEXCOORD0; \n};\n";
}

// The argument's type picks the overload: a float2 (0.25, 0.5) becomes (0.25, 0.5, 0, 1), while a
// float3 gets w = 0 here and w = 1 through toPoint4. There is no one-float overload, so
// vertexProgram("float1") relies on HLSL's implicit conversions.
inline std::string conversions()
{
    return "float4 toVector4(float3 v) { return float4(v.x, v.y, v.z, 0); } \n"
           "float4 toVector4(float2 v) { return float4(v.x, v.y, 0, 1);  } \n"
           "float4 toVector4(float4 v) { return v;  } \n"
           "float3 toVector3(float4 v) { return float3(v.x, v.y, v.z);  } \n"
           "float4 toPoint4(float3 v) { return float4(v.x, v.y, v.z, 1);  } \n";
}

// `texCoordType` is the declared type of the coordinate input ("float2" in the
// worked example; "float1" for a one-float set).
inline std::string vertexProgram(const std::string& texCoordType = "float2")
{
    return "#pragma pack_matrix (row_major) \nfloat4x4 MVP; \n" + outputStructure() +
           "struct VS_INPUT \n{\n    float4 Position;\n   " + texCoordType + " TexCoord0;\n};\n" +
           conversions() +
           "float4 f0(VS_INPUT vertex)\n{\n   return toVector4(vertex.TexCoord0);\n}\n"
           "VS_OUTPUT main( \nfloat4 position : POSITION\n, " +
           texCoordType +
           " texCoord0 : TEXCOORD1 \n\n)\n{\n"
           " VS_INPUT vertex;\nvertex.Position = position;\nvertex.TexCoord0 = texCoord0;\n"
           "\nVS_OUTPUT output; \noutput.TexCoord0 = f0(vertex);\n"
           "output.Position = mul(MVP, vertex.Position);\nreturn output;\n}\n";
}

inline std::string pixelPrelude()
{
    std::string p =
        "float4 toSeparateAlpha(float3 rgb, float alpha) { return float4(rgb.x, rgb.y, rgb.z, alpha);  } \n";
    for (const char* t : {"float3", "float4", "float"})
    {
        std::string s = t;
        p += s + " add(const " + s + " arg0, const " + s + " arg1) { return arg0 + arg1; } \n";
        // This mul works component by component; HLSL's intrinsic of the same name would give the
        // dot product of two float4 values.
        p += s + " mul(const " + s + " arg0, const " + s + " arg1) { return arg0 * arg1; } \n";
        p += s + " sub(const " + s + " arg0, const " + s + " arg1) { return arg0 - arg1; } \n";
        p += s + " mad(const " + s + " arg0, const " + s + " arg1, " + s +
             " arg2) { return arg0 * arg1 + arg2; } \n";
    }
    // One float decides for the whole value, and zero selects arg1: cmp(0, a, b) is a, cmp(-0.1,
    // a, b) is b.
    for (const char* t : {"float", "float3", "float4"})
    {
        std::string s = t;
        p += s + " cmp(const float arg0, const " + s + " arg1, " + s +
             " arg2) { return arg0 >= 0 ? arg1 : arg2; } \n";
    }
    p += "float cmp(const float3 arg0, const float arg1, float arg2) { return float3(arg0.x >= 0 ? arg1 : "
         "arg2, "
         "arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2); } \n";
    // The choice is made per component here: arg0 = (1, -1, 0) gives (arg1.x, arg2.y, arg1.z).
    p += "float3 cmp(const float3 arg0, const float3 arg1, float3 arg2) { return float3(arg0.x >= 0 ? arg1.x "
         ": "
         "arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n";
    p += "float3 cmp(const float3 arg0, const float4 arg1, float4 arg2) { return float3(arg0.x >= 0 ? arg1.x "
         ": "
         "arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } \n";
    p += "float4 cmp(const float4 arg0, const float arg1, float arg2) { return float4(arg0.x >= 0 ? arg1 : "
         "arg2, "
         "arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2, arg0.w>= 0 ? arg1 : arg2); } \n";
    p += "float4 cmp(const float4 arg0, const float4 arg1, float4 arg2) { return float4(arg0.x >= 0 ? arg1.x "
         ": "
         "arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z, arg0.w>= 0 ? arg1.w : "
         "arg2.w); } \n";
    // Widening to float4 sets w to 1, so toFloat4(0.5) is (0.5, 0.5, 0.5, 1). The overloads that
    // return their argument let generated code wrap an expression whatever its width. biasX2 maps
    // 0..1 to -1..1: 0.25 becomes -0.5.
    p += "float2 toFloat2(const float3 v) { return float2(v.x, v.y); } \n"
         "float2 toFloat2(const float4 v) { return float2(v.x, v.y); } \n"
         "float3 toFloat3(const float4 v) { return float3(v.x, v.y, v.z); } \n"
         "float3 toFloat3(const float3 v) { return v; }; \n"
         "float3 toFloat3(const float v) { return float3(v, v, v); } \n"
         "float4 toFloat4(const float4 v) { return v; }; \n"
         "float4 toFloat4(const float3 v) { return float4(v.x, v.y, v.z, 1); } \n"
         "float4 toFloat4(const float v) { return float4(v, v, v, 1); } \n"
         "float4 biasX2(const float4 v) { return 2 * (v - 0.5); } \n"
         "float3 biasX2(const float3 v) { return 2 * (v - 0.5); } \n";
    return p;
}

// The pixel program around `colourExpression` (the root's code).
inline std::string pixelProgram(const std::string& declarations, const std::string& colourExpression)
{
    // HLSL needs names declared before use, so the declarations and the prelude precede main. The
    // expression is pasted into main's body and can therefore read `input`. The outer toFloat4
    // accepts a float, float3 or float4 result.
    return outputStructure() +
           "struct PS_OUTPUT            \n\t\t\t    {                           \n\t\t\t\t    float4 color : "
           "COLOR0;  \n\t\t\t\t};                          \n" +
           declarations + pixelPrelude() + "PS_OUTPUT main(VS_OUTPUT input) \n { \nPS_OUTPUT output;\n" +
           "output.color = toFloat4(" + colourExpression + ");\nreturn output;\n} \n";
}

inline std::string workedExamplePixelProgram()
{
    std::string a = "\ntoFloat4(tex2D(Sampler0, input.TexCoord0))\n";
    std::string b = "\ntoFloat4(Param0)\n";
    // The operands' code is nested as text inside the product's code. The values are float4
    // already, so the toFloat4 wrappers change nothing and the result is texel * Param0 per
    // component.
    std::string r = "\ntoFloat4(mul(toFloat4(" + a + "), toFloat4(" + b + ")))\n";
    return pixelProgram("float4 Param0;\nsampler2D Sampler0;\n", r);
}

// A program whose loop body is two instructions (a multiply-add and a minimum),
// run `iterations` times from the constant Start; the pixel program returns the
// result, the vertex program writes it as the position.
inline std::string loopProgram(bool pixel, int iterations)
{
    // The leading std::string makes the + chain concatenate, and the parentheses keep ?: from
    // swallowing the rest of it. The declaration order Start, Scale, Step, Limit decides the
    // registers c0 to c3 that a caller fills.
    return std::string("float4 Start;\nfloat4 Scale;\nfloat4 Step;\nfloat4 Limit;\n") +
           (pixel ? "float4 main() : COLOR\n" : "float4 main(float4 p : POSITION) : POSITION\n") +
           "{\n    float4 c = Start;\n    for (int i = 0; i < " + std::to_string(iterations) +
           "; ++i)\n        c = min(c * Scale + Step, Limit);\n    return c;\n}\n";
}

} // namespace GeneratedHlsl
