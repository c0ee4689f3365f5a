// 64 dependent multiply-adds and the mov to oC0: 65 arithmetic slots, one over ps_2_0.
float4 P0;
float4 P1;
float4 main(float4 t0 : TEXCOORD0) : COLOR
{
    return ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((t0 * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1) * P0 + P1);
}
