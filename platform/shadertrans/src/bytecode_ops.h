// The op table of the token-stream translator: one named handler per
// Direct3D 9 instruction, grouped as declarations and definitions, texture
// ops, flow control and arithmetic.
//
// A handler reads its decoded instruction and either computes the value the
// pass stores through the destination (Effect::Store), or does all its work
// itself: records a declaration, writes flow-control lines (Effect::None).
// It returns false after BytecodePass::fail.
#pragma once

#include "bytecode_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ShaderTrans
{

class BytecodePass;

struct OpEntry
{
    enum class Effect
    {
        None,           // the handler did everything
        Store,          // the value goes through the destination, clamped in shader model 1 pixel programs
        StoreUnclamped, // as Store, without that clamp (texture samples)
    };
    using Handler = bool (*)(BytecodePass& pass, const Instruction& ins, std::string& value);

    uint32_t opcode;
    size_t operands; // operands every form of the instruction has (checked before the handler)
    Effect effect;
    Handler handler;
};

// The entry of `opcode`, or null for an instruction the translator does not support.
const OpEntry* findOp(uint32_t opcode);

} // namespace ShaderTrans
