-- Exercises every value-type binding and utility function and checks the
-- results in Lua. Any failed check raises an error naming it.
local EPS = 1e-5

local function check(condition, what)
    if not condition then error("check failed: " .. what, 2) end
end
local function near(a, b, what)
    check(math.abs(a - b) <= EPS, what .. " (" .. tostring(a) .. " vs " .. tostring(b) .. ")")
end
local function vecNear(v, x, y, z, what)
    near(v.x, x, what .. ".x") near(v.y, y, what .. ".y") near(v.z, z, what .. ".z")
end
local function matNear(m, rows, what)
    vecNear(m:getI(), rows[1], rows[4], rows[7], what .. ":I")
    vecNear(m:getJ(), rows[2], rows[5], rows[8], what .. ":J")
    vecNear(m:getK(), rows[3], rows[6], rows[9], what .. ":K")
end
local IDENTITY = { 1, 0, 0, 0, 1, 0, 0, 0, 1 }

-- CRGBA --------------------------------------------------------------------
local c = CRGBA(1, 2, 3, 4)
check(c.R == 1 and c.G == 2 and c.B == 3 and c.A == 4, "CRGBA channels")
check(CRGBA(300, 0, 0, 0).R == 44, "channels keep their low 8 bits")
local t = CRGBA(1.9, -1, 256.5, 0)
check(t.R == 1 and t.G == 255 and t.B == 0, "channels are truncated")
c.R = 513 c.A = 7.8
check(c.R == 1 and c.A == 7, "channel properties are writable")
c:set(10, 20, 30, 40)
check(c.R == 10 and c.G == 20 and c.B == 30 and c.A == 40, "CRGBA:set")
c:blend(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 128)
check(c.R == 127 and c.G == 127 and c.B == 127 and c.A == 127, "CRGBA:blend")
c:blend(CRGBA(10, 20, 30, 40), CRGBA(0, 0, 0, 0), 0)
check(c.R == 10 and c.A == 40, "CRGBA:blend weight 0")
check(CRGBA().R ~= nil, "default CRGBA")
colourForNative = CRGBA(1, 2, 3, 4)

-- CVector --------------------------------------------------------------------
local v = CVector(5, 5, 5)
v:add(1, 2, 3)
vecNear(v, 1, 2, 3, "CVector:add sets")
v:set(3, 4, 0)
near(v:norm(), 5, "norm") near(v:norm2(), 25, "norm2")
vecNear(v:normed(), 0.6, 0.8, 0, "normed")
vecNear(v, 3, 4, 0, "normed leaves the vector")
v:normalize()
vecNear(v, 0.6, 0.8, 0, "normalize")
vecNear(CVector(1, 0, 0):blend(CVector(0, 1, 0), 0.25), 0.75, 0.25, 0, "blend")
v.x = 9 v.y = -1 v.z = 2
vecNear(v, 9, -1, 2, "properties")
local m1 = CVector(1, 5, 3)
m1:setMax(CVector(2, 4, 3)) vecNear(m1, 2, 5, 3, "setMax(v)")
m1:setMin(CVector(0, 9, 1)) vecNear(m1, 0, 5, 1, "setMin(v)")
m1:setMax(CVector(1, 2, 3), CVector(3, 2, 1)) vecNear(m1, 3, 2, 3, "setMax(a, b)")
m1:setMin(CVector(1, 2, 3), CVector(3, 2, 1)) vecNear(m1, 1, 2, 1, "setMin(a, b)")
local a, b = CVector(1, 2, 3), CVector(4, 5, 6)
vecNear(a + b, 5, 7, 9, "a + b") vecNear(b - a, 3, 3, 3, "a - b")
vecNear(a * 2, 2, 4, 6, "v * n") vecNear(2 * a, 2, 4, 6, "n * v") vecNear(b / 2, 2, 2.5, 3, "v / n")
check(a == CVector(1, 2, 3) and not (a == b), "CVector ==")
check(a < b and not (b < a) and CVector(1, 2, 3) < CVector(1, 2, 4) and not (a < a), "CVector <")

-- CMatrix3 ---------------------------------------------------------------------
local m = CMatrix3()
m:setIdentity() matNear(m, IDENTITY, "setIdentity")
m:setScale(2, 3, 4) matNear(m, { 2, 0, 0, 0, 3, 0, 0, 0, 4 }, "setScale(x, y, z)")
near(m:det(), 24, "det")
local inv = m:inverse()
matNear(m, { 2, 0, 0, 0, 3, 0, 0, 0, 4 }, "inverse leaves the matrix")
matNear(inv, { 0.5, 0, 0, 0, 1 / 3, 0, 0, 0, 0.25 }, "inverse")
matNear(m:inverted(), { 0.5, 0, 0, 0, 1 / 3, 0, 0, 0, 0.25 }, "inverted")
matNear(inv * m, IDENTITY, "matrix product")
vecNear(m * CVector(1, 1, 1), 2, 3, 4, "m * v")
m:setScale(CVector(1, 1, 1)) matNear(m, IDENTITY, "setScale(v)")
m:setI(CVector(1, 2, 3)) m:setJ(4, 5, 6) m:setK(CVector(7, 8, 9))
matNear(m, { 1, 4, 7, 2, 5, 8, 3, 6, 9 }, "setI/J/K")
m:setI(1, 0, 0) m:setJ(CVector(0, 1, 0)) m:setK(0, 0, 1)
matNear(m, IDENTITY, "setI/J/K with components")
m:setRot(CVector(0, 1, 0), CVector(-1, 0, 0), CVector(0, 0, 1))
vecNear(m:getI(), 0, 1, 0, "setRot I")
matNear(m:transposed(), { 0, 1, 0, -1, 0, 0, 0, 0, 1 }, "transposed")
local s = CMatrix3() s:setScale(1, 2, 3)
matNear(s + s, { 2, 0, 0, 0, 4, 0, 0, 0, 6 }, "m + m")
matNear(s - s, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "m - m")
matNear(s * 2, { 2, 0, 0, 0, 4, 0, 0, 0, 6 }, "m * n")
matNear(2 * s, { 2, 0, 0, 0, 4, 0, 0, 0, 6 }, "n * m")
matNear(s / 2, { 0.5, 0, 0, 0, 1, 0, 0, 0, 1.5 }, "m / n")
vecNear(zRotation3(math.pi / 2) * CVector(1, 0, 0), 0, 1, 0, "zRotation3")
vecNear(xRotation3(math.pi / 2) * CVector(0, 1, 0), 0, 0, 1, "xRotation3")
vecNear(yRotation3(math.pi / 2) * CVector(0, 0, 1), 1, 0, 0, "yRotation3")
matNear(eulerMatrix3(CVector(0, 0, 0)), IDENTITY, "eulerMatrix3 of zero angles")
near(polarCoordsToVector3(0.3, 1.1, 2.5):norm(), 2.5, "polarCoordsToVector3 length")

-- CMatrix34 ----------------------------------------------------------------------
local tr = CMatrix34()
tr:setIdentity()
tr:setTrans(1, 2, 3)
vecNear(tr * CVector(1, 1, 1), 2, 3, 4, "t * p")
tr:setScale(2, 2, 2)
vecNear(tr.t, 1, 2, 3, "setScale keeps t")
vecNear(tr * CVector(1, 1, 1), 3, 4, 5, "scaled transform")
local half, times = tr / 2, tr * 0.5
matNear(half.m, IDENTITY, "t / n m") vecNear(half.t, 0.5, 1, 1.5, "t / n t")
matNear(times.m, IDENTITY, "t * n m") vecNear(times.t, 0.5, 1, 1.5, "t * n t")
vecNear((0.5 * tr).t, 0.5, 1, 1.5, "n * t")
vecNear((tr + tr).t, 2, 4, 6, "t + t") vecNear((tr - tr).t, 0, 0, 0, "t - t")
local gi = tr:inverted()
vecNear(gi * (tr * CVector(7, -2, 5)), 7, -2, 5, "inverted")
vecNear((gi * tr) * CVector(7, -2, 5), 7, -2, 5, "composition")
local r = CMatrix34()
r:setRot(zRotation3(math.pi / 2)) r:setTrans(CVector(1, 0, 0))
local rt = r:transposed()
vecNear(rt * (r * CVector(3, 4, 5)), 3, 4, 5, "transposed is the rigid inverse")
local copy = CMatrix34() copy.m = r.m copy.t = r.t
copy:transpose() vecNear(copy * (r * CVector(3, 4, 5)), 3, 4, 5, "transpose in place")
copy = CMatrix34() copy:setRot(CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)) copy:setTrans(CVector(2, 2, 2))
copy:setScale(CVector(2, 2, 2)) copy:inverse()
vecNear(copy * CVector(4, 4, 4), 1, 1, 1, "inverse in place")

-- CMatrix4 -------------------------------------------------------------------------
local m4 = CMatrix4()
local m4i = m4:inverse()
m4:invert()
check(m4i ~= nil, "CMatrix4 inverse")

-- CVector4 -------------------------------------------------------------------------
check(CVector4(1, 2, 3).w == 1, "CVector4(x, y, z).w")
check(CVector4(1, 2, 3, 4).w == 4, "CVector4(x, y, z, w).w")
local p, q = CVector4(1, 2, 3, 4), CVector4(1, 2, 3, 5)
check(not (p == q) and not (p < q) and not (q < p), "CVector4 == and < ignore nothing but w for <")
check(CVector4(1, 2, 3, 4) == CVector4(1, 2, 3, 4), "CVector4 ==")
check(CVector4(1, 2, 2, 9) < p, "CVector4 <")
local p2 = 2 * p
check(p2.x == 2 and p2.w == 8 and (p * 0.5).z == 1.5, "CVector4 scaling")
p.x = 7 check(p.x == 7, "CVector4 properties")

-- CBitmap (testBitmapPath: a 4 x 4 BMP whose pixel (x, y) is CRGBA(10x, 10y, 7, 255)) -----
local bmp = CBitmap()
check(not pcall(bmp.getWidth, bmp, 0), "getWidth of an empty bitmap fails")
check(not pcall(bmp.getRGBA, bmp, 0, 0, CRGBA()), "getRGBA of an empty bitmap fails")
check(bmp:loadFromFile(testBitmapPath) == true, "loadFromFile")
check(bmp:getWidth(0) == 4 and bmp:getHeight(0) == 4, "bitmap size")
check(not pcall(bmp.getHeight, bmp, 1) and not pcall(bmp.getWidth, bmp, -1), "missing levels fail")
local px = CRGBA(9, 9, 9, 9)
bmp:getRGBA(2, 1, px)
check(px.R == 20 and px.G == 10 and px.B == 7 and px.A == 255, "getRGBA")
bmp:getRGBA(-5, 1000, px)
check(px.R == 0 and px.G == 30, "getRGBA clamps to the edges")
bmp:getRGBA(1.9, 0/0, px)
check(px.R == 10 and px.G == 0, "getRGBA truncates and takes NaN as 0")
check(CBitmap():loadFromFile(testBitmapPath .. ".missing.bmp") == false, "loadFromFile of a missing file")

-- fromHex, paths, log ------------------------------------------------------------------
check(math.fromHex("ff") == 255 and math.fromHex("0x10") == 16 and math.fromHex("zz") == 0, "fromHex")
check(math.fromHex("  1A!") == 26 and math.fromHex("") == 0, "fromHex stops at the first other character")
check(type(math.floor) == "function", "the math library is open")
check(getDirectory("C:\\data\\Wall.tga") == "C:\\data\\", "getDirectory")
check(#getModulePath() > 0 and #getModulePath(nil) > 0, "getModulePath")
local here = getCurrentDirectory()
check(#here > 0 and setCurrentDirectory(here) == true, "current directory")
check(setCurrentDirectory(here .. "/no such directory") == false, "setCurrentDirectory failure")
log("100% %s %d done")
return true
