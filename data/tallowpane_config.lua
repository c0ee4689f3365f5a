-- Configuration of the Lumenfold demo, read at start-up from the folder of the
-- executable. Every key is optional; the viewer's defaults fill the others.

windowWidth = 1024
windowHeight = 768
fullScreenWidth = 1024
fullScreenHeight = 768
fullscreen = false

PixelShaderModel = "2_0"

-- The clear colour is the sky's colour at the horizon, as the sky scene's
-- dome draws it (its material "sky" in materials.lua): the sky scene is
-- attached once, at start-up, so scene 1 shown again after "Next scene" has
-- this colour where the dome was.
backgroundColor = { R = 0.42, G = 0.582, B = 0.85, A = 1.0 }

fog_enabled = true
fog_color = { R = 0.6, G = 0.65, B = 0.7, A = 1.0 }
fog_start = 200
fog_end = 1000

bloom_filter_texture_size = 128

-- Material scripts reloaded when they change on disk.
MaterialFileWatchs = { "materials.lua", "light_materials.lua" }
