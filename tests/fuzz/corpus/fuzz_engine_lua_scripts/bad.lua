m = function() end
l = { shader = 3 }
while true do end
