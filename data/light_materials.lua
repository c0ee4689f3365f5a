-- Materials of the visible light bodies: their glow, unlit, and wired to the demo's
-- sliders like the surfaces of materials.lua (this file runs on its own, so
-- it keeps its own copy of the wiring).

LIGHTMAP_SCALE = 2

local function light_body(glow)
    return {
        -- Unlit: a glowing body shows its glow whatever lights it, moving or
        -- not, light-mapped or not.
        lighted = false,
        diffuse = mul(glow, direct_lighting_level_slider()),
        normal = lerp(color(0.5, 0.5, 1.0, 1.0), color(0.5, 0.5, 1.0, 1.0), bumpiness_slider()),
        precomputed_ambient_factor = mul(static_ambient_level_slider(),
                                         color(LIGHTMAP_SCALE, LIGHTMAP_SCALE, LIGHTMAP_SCALE, 1.0)),
        indirect_lighting_factor = dynamic_ambient_level_slider(),
        direct_lighting_factor = direct_lighting_level_slider(),
    }
end

-- A warm bulb.
function light_bulb()
    return light_body(color(1.0, 0.95, 0.8, 1.0))
end

-- A cold ceiling panel.
function light_panel()
    return light_body(color(0.85, 0.9, 1.0, 1.0))
end

-- Light materials (functions named "..._light"): what a light adds to the
-- surfaces it lights (its colour term), with the light's own colour and
-- distance attenuation kept.

-- A warm lamp.
function warm_light()
    return {
        shader = color(1.0, 0.92, 0.8, 1.0),
        attenuation_on = true,
        color_on = true,
    }
end

-- Torch fire: orange, a little dimmer than its colour.
function torch_light()
    return {
        shader = color(0.95, 0.75, 0.55, 1.0),
        attenuation_on = true,
        color_on = true,
    }
end
