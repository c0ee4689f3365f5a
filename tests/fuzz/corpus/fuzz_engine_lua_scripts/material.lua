m = { diffuse = mul(tex('wood.tga'), vertex_color0()), alpha_test_threshold = 300,
  emissive = color(function(c) return 1, 0, 0, 1 end), reflection_on = true }
l = { color_on = false, shader = tex_cube('sky.tga') }
