-- Surface materials of the demo scenes. Each surface function returns a fresh
-- table; the lighting terms follow the demo's sliders:
--   precomputed ambient = static ambient slider x the light-map scale,
--   indirect lighting   = moving objects ambient slider,
--   normal              = flat normal lerped towards the surface's normal
--                         map by the bumpiness slider,
--   direct lighting     = direct lighting slider.

-- Scale the light-map baker stores its light maps with (they are divided by
-- it so that bright light fits in a byte).
LIGHTMAP_SCALE = 2

-- The tangent-space normal of a flat surface. Normals are signed vectors
-- here, as tex_normal() gives them (not packed into 0..1).
local function flat_normal()
    return color(0.0, 0.0, 1.0, 1.0)
end

-- How far a full bumpiness slider bends a normal map's normals (1 = as the
-- height image gives them). The shell's height images have sharp mortar and
-- panel edges; at full depth their tilted normals would darken the light-mapped
-- surfaces by some 8 % on average instead of only moving light about.
RELIEF_DEPTH = 0.35

-- A lit surface of the given diffuse node and tangent-space normal map node
-- (nil: flat, which the bumpiness slider leaves alone).
local function demo_surface(diffuse, normal_map)
    local normal = flat_normal()
    if normal_map then
        normal = lerp(flat_normal(), normal_map,
                      mul(bumpiness_slider(), color(RELIEF_DEPTH, RELIEF_DEPTH, RELIEF_DEPTH, 1.0)))
    end
    return {
        lighted = true,
        diffuse = diffuse,
        normal = normal,
        precomputed_ambient_factor = mul(static_ambient_level_slider(),
                                         color(LIGHTMAP_SCALE, LIGHTMAP_SCALE, LIGHTMAP_SCALE, 1.0)),
        indirect_lighting_factor = dynamic_ambient_level_slider(),
        direct_lighting_factor = direct_lighting_level_slider(),
    }
end

-- A static, light-mapped surface drawn with its albedo image; when a height
-- image is given, its normal map bends the surface's normal (the bumpiness
-- slider fades it to flat). Without an albedo image it is light grey. Both
-- are image file names, e.g. the brick image
-- and its height image.
function textured_surface(albedo, height)
    local diffuse = albedo and tex(albedo) or color(0.8, 0.8, 0.78, 1.0)
    return demo_surface(diffuse, height and tex_normal(height))
end

-- An untextured light grey surface, flat.
function plaster()
    return demo_surface(color(0.8, 0.8, 0.78, 1.0))
end

-- Polished chrome: mostly the reflection of its cube probe (the material's
-- probe names it).
function chrome()
    local t = demo_surface(color(0.12, 0.12, 0.13, 1.0))
    t.reflection_on = true
    t.reflection_opacity = 0.85
    return t
end

-- Still, dark water on a planar probe: its reflection and the view through
-- it, both rippled by a DU/DV map.
function water()
    local t = demo_surface(color(0.03, 0.05, 0.06, 1.0))
    t.dudv = tex_dudv('water_h.tga')
    t.reflection_on = true
    t.reflection_opacity = 0.5
    t.reflection_bump_factor = 0.04
    t.refraction_on = true
    t.refraction_opacity = 0.6
    t.refraction_ior = 0.03
    return t
end

-- Clear glass: the scene behind it bent through a cube probe, a faint
-- reflection on top.
function glass()
    local t = demo_surface(color(0.04, 0.05, 0.05, 1.0))
    t.refraction_on = true
    t.refraction_opacity = 0.9
    t.refraction_ior = 1.15
    t.reflection_on = true
    t.reflection_opacity = 0.2
    return t
end

-- The sky dome seen through the atrium's roof, from inside: unlit, both
-- sides drawn.
function sky()
    local t = demo_surface(color(0.42, 0.58, 0.85, 1.0))
    t.lighted = false
    t.double_sided = true
    return t
end

-- Moving and skinned objects: no light map; the indirect-light grid and the
-- lights light them. With a height image, its normal map bends the normal as
-- on the shells (the grid-lit shader's normal-mapped form); without one they
-- carry no normal at all. Called with the diffuse colour and the height image,
-- e.g. moving_surface(0.7, 0.45, 0.25, 'panel_h.tga').
function moving_surface(r, g, b, height)
    local surface = demo_surface(color(r or 0.8, g or 0.8, b or 0.8, 1.0), height and tex_normal(height))
    if not height then
        surface.normal = nil
    end
    return surface
end

-- A moving object that glows in the given colour (the lava lamp).
function glowing_surface(r, g, b)
    local surface = moving_surface(0.1, 0.1, 0.1)
    surface.emissive = mul(color(r or 1.0, g or 0.35, b or 0.1, 1.0), direct_lighting_level_slider())
    return surface
end
