// Publication of the utility value types and a few utility functions into a Lua
// state.
//
// registerLuaMath binds, through luabind, the classes "CRGBA", "CVector",
// "CMatrix3", "CMatrix34", "CMatrix4", "CVector4" and "CBitmap" and the global
// functions "polarCoordsToVector3", "eulerMatrix3", "xRotation3", "yRotation3"
// and "zRotation3", and puts "fromHex" into the table "math".
// registerLuaFileSystem adds "getModulePath", "getDirectory",
// "getCurrentDirectory" and "setCurrentDirectory"; registerLuaLog adds "log".
//
// Call them right after creating the state and before
// CLuaState::openLibraries, which keeps math.fromHex in the opened "math"
// table. Instances created in Lua are owned by Lua; values passed to and from
// bound functions are copies.
#pragma once

namespace Util
{
class CLuaState;

void registerLuaMath(CLuaState& state);
void registerLuaFileSystem(CLuaState& state);
void registerLuaLog(CLuaState& state);

// Makes luabind usable in the state (once per state; later calls do nothing).
void openLuabind(CLuaState& state);
} // namespace Util
