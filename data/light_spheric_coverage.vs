; light_spheric_coverage.vs: vertex program of the soft-shadow penumbra wedges.
;
; Method: the wedge vertex is taken to clip space by the world-view-projection
; rows in c0 to c3, and the same clip position gives the screen coordinates at
; which the pixel program reads the view-space position target, as a
; projective coordinate (x + w c4.x, -y + w c4.y, 0, 2 w): after the division
; this is 0.5 (x / w + c4.x), 0.5 (-y / w + c4.y), the target's texture
; coordinates moved by 0.45 of a texel (c4 = 1 + 0.9 / width,
; 1 + 0.9 / height), so that point sampling never falls on a texel border.
vs_2_0
dcl_position v0
dp4 r0.x, v0, c0
dp4 r0.y, v0, c1
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
mov oPos, r0
mad oT0.x, r0.w, c4.x, r0.x
mad oT0.y, r0.w, c4.y, -r0.y
mov oT0.z, c4.z
add oT0.w, r0.w, r0.w
