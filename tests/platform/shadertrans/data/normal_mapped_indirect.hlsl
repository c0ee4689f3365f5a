struct VS_OUTPUT
{
    float4 Position  : POSITION;
    float4 TexCoord0 : TEXCOORD0; 
    float4 TexCoord1 : TEXCOORD1; 
    float4 TexCoord2 : TEXCOORD2; 
};
struct PS_OUTPUT            
			    {                           
				    float4 color : COLOR0;  
				};                          
float4 Param0;
float4 Param1;
float4 Param2;
float4 Param3;
float4 Param4;
float4 Param5;
float4 Param6;
float4 Param7;
sampler2D Sampler0;
sampler2D Sampler1;
float4 toSeparateAlpha(float3 rgb, float alpha) { return float4(rgb.x, rgb.y, rgb.z, alpha);  } 
float3 add(const float3 arg0, const float3 arg1) { return arg0 + arg1; } 
float3 mul(const float3 arg0, const float3 arg1) { return arg0 * arg1; } 
float3 sub(const float3 arg0, const float3 arg1) { return arg0 - arg1; } 
float3 mad(const float3 arg0, const float3 arg1, float3 arg2) { return arg0 * arg1 + arg2; } 
float4 add(const float4 arg0, const float4 arg1) { return arg0 + arg1; } 
float4 mul(const float4 arg0, const float4 arg1) { return arg0 * arg1; } 
float4 sub(const float4 arg0, const float4 arg1) { return arg0 - arg1; } 
float4 mad(const float4 arg0, const float4 arg1, float4 arg2) { return arg0 * arg1 + arg2; } 
float add(const float arg0, const float arg1) { return arg0 + arg1; } 
float mul(const float arg0, const float arg1) { return arg0 * arg1; } 
float sub(const float arg0, const float arg1) { return arg0 - arg1; } 
float mad(const float arg0, const float arg1, float arg2) { return arg0 * arg1 + arg2; } 
float cmp(const float arg0, const float arg1, float arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float3 cmp(const float arg0, const float3 arg1, float3 arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float4 cmp(const float arg0, const float4 arg1, float4 arg2) { return arg0 >= 0 ? arg1 : arg2; } 
float cmp(const float3 arg0, const float arg1, float arg2) { return float3(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2); } 
float3 cmp(const float3 arg0, const float3 arg1, float3 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } 
float3 cmp(const float3 arg0, const float4 arg1, float4 arg2) { return float3(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z); } 
float4 cmp(const float4 arg0, const float arg1, float arg2) { return float4(arg0.x >= 0 ? arg1 : arg2, arg0.y >= 0 ? arg1 : arg2, arg0.z>= 0 ? arg1 : arg2, arg0.w>= 0 ? arg1 : arg2); } 
float4 cmp(const float4 arg0, const float4 arg1, float4 arg2) { return float4(arg0.x >= 0 ? arg1.x : arg2.x, arg0.y >= 0 ? arg1.y : arg2.y, arg0.z>= 0 ? arg1.z : arg2.z, arg0.w>= 0 ? arg1.w : arg2.w); } 
float2 toFloat2(const float3 v) { return float2(v.x, v.y); } 
float2 toFloat2(const float4 v) { return float2(v.x, v.y); } 
float3 toFloat3(const float4 v) { return float3(v.x, v.y, v.z); } 
float3 toFloat3(const float3 v) { return v; }; 
float3 toFloat3(const float v) { return float3(v, v, v); } 
float4 toFloat4(const float4 v) { return v; }; 
float4 toFloat4(const float3 v) { return float4(v.x, v.y, v.z, 1); } 
float4 toFloat4(const float v) { return float4(v, v, v, 1); } 
float4 biasX2(const float4 v) { return 2 * (v - 0.5); } 
float3 biasX2(const float3 v) { return 2 * (v - 0.5); } 
PS_OUTPUT main(VS_OUTPUT input) 
 { 
PS_OUTPUT output;
output.color = toFloat4(
toFloat4(mul(toFloat4(
toFloat4(mul(toFloat4(
toFloat4(mul(toFloat4(
toFloat4(add(toFloat4(
toFloat4(add(toFloat4(
toFloat4(add(toFloat4(
toFloat4(add(toFloat4(
toFloat4(add(toFloat4(
toFloat4(saturate(mul(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.x)
, toFloat4(
toFloat4(Param0)
))))
), toFloat4(
toFloat4(saturate(mul(
-(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.x)
)
, toFloat4(
toFloat4(Param1)
))))
)))
), toFloat4(
toFloat4(saturate(mul(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.y)
, toFloat4(
toFloat4(Param2)
))))
)))
), toFloat4(
toFloat4(saturate(mul(
-(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.y)
)
, toFloat4(
toFloat4(Param3)
))))
)))
), toFloat4(
toFloat4(saturate(mul(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.z)
, toFloat4(
toFloat4(Param4)
))))
)))
), toFloat4(
toFloat4(saturate(mul(
-(
(
toFloat3(normalize(toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.y)
), toFloat3(toFloat3(
toFloat3(cross(toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
)), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
))))
)), toFloat3(toFloat3(
toFloat3(mad(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.x)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord2))
)), toFloat3(toFloat3(
toFloat3(mul(toFloat3(
(
toFloat4(biasX2((toFloat4(
toFloat4(tex2D(Sampler0, input.TexCoord0))
))))
.z)
), toFloat3(toFloat3(
toFloat3(toFloat3(input.TexCoord1))
))))
))))
))))
))))
.z)
)
, toFloat4(
toFloat4(Param5)
))))
)))
), toFloat4(
toFloat4(Param6)
)))
), toFloat4(
toFloat4(Param7)
)))
), toFloat4(
toFloat4(tex2D(Sampler1, input.TexCoord0))
)))
);
return output;
} 
