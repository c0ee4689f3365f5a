#include "loop_unroller.h"

#include <spirv-tools/optimizer.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace ShaderTrans
{
namespace
{

enum : uint32_t
{
    OpTypeInt = 21,
    OpConstant = 43,
    OpFunctionEnd = 56,
    OpIAdd = 128,
    OpISub = 130,
    OpLogicalNot = 168,
    OpIEqual = 170,
    OpSLessThanEqual = 179,
    OpPhi = 245,
    OpLoopMerge = 246,
    OpLabel = 248,
    OpBranchConditional = 250,
    LoopControlUnroll = 1,
};

const size_t headerWords = 5;

struct Instruction
{
    uint32_t op;
    const uint32_t* w; // w[0] is the opcode word
    uint32_t words;
    uint32_t block; // ordinal of the enclosing block
};

struct Loop
{
    uint32_t header;     // ordinal of the header block
    uint32_t headerId;   // its label
    uint32_t merge;      // label of the merge block
    uint32_t mergeBlock; // ordinal of the merge block (filled later)
};

// The module as the analysis needs it: instructions in order, definitions by
// result id, integer constants and the loops.
class Module
{
public:
    explicit Module(const std::vector<uint32_t>& spirv)
    {
        uint32_t block = 0, currentLabel = 0;
        for (size_t at = headerWords; at < spirv.size();)
        {
            uint32_t n = spirv[at] >> 16, op = spirv[at] & 0xFFFFu;
            if (n == 0 || at + n > spirv.size())
            {
                valid = false;
                break;
            }
            const uint32_t* w = &spirv[at];
            if (op == OpLabel && n >= 2)
            {
                currentLabel = w[1];
                blockOf[w[1]] = ++block;
            }
            else if (op == OpFunctionEnd)
                currentLabel = 0;
            Instruction ins{op, w, n, block};
            all.push_back(ins);
            if (op == OpPhi)
                phisIn[block].push_back(all.size() - 1);
            else if (op == OpBranchConditional)
                branches.push_back(all.size() - 1);
            if (op == OpTypeInt && n >= 4 && w[2] == 32)
                signedInt[w[1]] = w[3] != 0;
            else if (op == OpConstant && n == 4 && signedInt.count(w[1]))
                constants[w[2]] = signedInt[w[1]] ? int64_t(int32_t(w[3])) : int64_t(w[3]);
            else if (op == OpLoopMerge && n >= 4)
                loops.push_back({block, currentLabel, w[1], 0});
            if (hasResult(op) && n >= 3)
                definition[w[2]] = all.size() - 1;
            at += n;
        }
        for (Loop& l : loops)
        {
            auto it = blockOf.find(l.merge);
            l.mergeBlock = it == blockOf.end() ? l.header : it->second;
        }
    }

    static bool hasResult(uint32_t op)
    {
        // The instructions the analysis looks up by result (type, result, ...).
        return op == OpConstant || op == OpIAdd || op == OpISub || op == OpLogicalNot ||
               (op >= OpIEqual && op <= OpSLessThanEqual) || op == OpPhi;
    }

    const Instruction* defining(uint32_t id) const
    {
        auto it = definition.find(id);
        return it == definition.end() ? nullptr : &all[it->second];
    }

    bool constant(uint32_t id, int64_t& value) const
    {
        auto it = constants.find(id);
        if (it == constants.end())
            return false;
        value = it->second;
        return true;
    }

    // Trip count of `loop`, or -1 when it is not a compile-time constant;
    // stops counting past `limit`.
    int64_t tripCount(const Loop& loop, int64_t limit) const;

    bool valid = true;
    std::vector<Instruction> all;
    std::vector<Loop> loops;

private:
    std::map<uint32_t, size_t> definition;
    std::map<uint32_t, int64_t> constants;
    std::map<uint32_t, uint32_t> blockOf;
    std::map<uint32_t, bool> signedInt;             // 32-bit integer types: signedness
    std::map<uint32_t, std::vector<size_t>> phisIn; // block -> its phis (in `all`)
    std::vector<size_t> branches;                   // conditional branches (in `all`), in order

    bool inLoop(const Loop& loop, uint32_t block) const
    {
        return block >= loop.header && block < loop.mergeBlock;
    }
};

bool compare(uint32_t op, int64_t a, int64_t b)
{
    switch (op)
    {
    case 170: // OpIEqual
        return a == b;
    case 171: // OpINotEqual
        return a != b;
    case 172: // OpUGreaterThan
    case 173: // OpSGreaterThan
        return a > b;
    case 174: // OpUGreaterThanEqual
    case 175: // OpSGreaterThanEqual
        return a >= b;
    case 176: // OpULessThan
    case 177: // OpSLessThan
        return a < b;
    default: // OpULessThanEqual, OpSLessThanEqual
        return a <= b;
    }
}

// Wraps `v` to the 32-bit type of the counter.
int64_t wrap(int64_t v, bool isSigned)
{
    return isSigned ? int64_t(int32_t(uint32_t(v))) : int64_t(uint32_t(v));
}

// The first phi of the header (in order) that is a counter with an exit test,
// tested by the first conditional branch inside the loop that tests it. Each
// branch is read once, for the (at most two) counters it compares.
int64_t Module::tripCount(const Loop& loop, int64_t limit) const
{
    // Counters: one incoming constant, one update "counter +/- constant".
    struct Counter
    {
        uint32_t counter, update;
        int64_t init, step;
        bool isSigned;
        int64_t trips; // -1 until its exit test is found
    };
    std::vector<Counter> counters;
    std::unordered_map<uint32_t, std::vector<size_t>> byId; // counter or update -> counters
    const auto phis = phisIn.find(loop.header);
    if (phis == phisIn.end())
        return -1;
    for (size_t at : phis->second)
    {
        const Instruction& phi = all[at];
        if (phi.words != 7)
            continue;
        uint32_t counter = phi.w[2];
        int64_t init = 0, step = 0;
        uint32_t update = 0;
        bool haveInit = false;
        for (uint32_t k = 3; k + 1 < phi.words; k += 2)
        {
            int64_t c;
            if (constant(phi.w[k], c))
            {
                init = c;
                haveInit = true;
            }
            else
                update = phi.w[k];
        }
        const Instruction* up = defining(update);
        if (!haveInit || !up || (up->op != OpIAdd && up->op != OpISub) || up->words != 5)
            continue;
        int64_t c;
        if (up->w[3] == counter && constant(up->w[4], c))
            step = up->op == OpIAdd ? c : -c;
        else if (up->op == OpIAdd && up->w[4] == counter && constant(up->w[3], c))
            step = c;
        else
            continue;
        auto type = signedInt.find(phi.w[1]);
        if (type == signedInt.end())
            continue;
        byId[counter].push_back(counters.size());
        if (update != counter)
            byId[update].push_back(counters.size());
        counters.push_back({counter, update, init, step, type->second, -1});
    }
    if (counters.empty())
        return -1;
    // The exit test: a comparison of the counter (or its update) with a
    // constant, branched on inside the loop.
    auto first = std::lower_bound(branches.begin(), branches.end(), loop.header,
                                  [&](size_t at, uint32_t block) { return all[at].block < block; });
    for (auto it = first; it != branches.end() && all[*it].block < loop.mergeBlock && counters[0].trips < 0;
         ++it)
    {
        const Instruction& br = all[*it];
        if (br.words < 4 || !inLoop(loop, br.block))
            continue;
        bool negated = false;
        const Instruction* cmp = defining(br.w[1]);
        if (cmp && cmp->op == OpLogicalNot && cmp->words == 4)
        {
            negated = true;
            cmp = defining(cmp->w[3]);
        }
        if (!cmp || cmp->op < OpIEqual || cmp->op > OpSLessThanEqual || cmp->words != 5)
            continue;
        bool exitsWhenTrue = br.w[2] == loop.merge;
        if (!exitsWhenTrue && br.w[3] != loop.merge)
            continue;
        std::vector<size_t> tested;
        for (uint32_t operand : {cmp->w[3], cmp->w[4]})
        {
            const auto found = byId.find(operand);
            if (found != byId.end())
                tested.insert(tested.end(), found->second.begin(), found->second.end());
        }
        for (size_t index : tested)
        {
            Counter& t = counters[index];
            if (t.trips >= 0)
                continue;
            bool onUpdate = false, counterFirst = true;
            int64_t bound;
            if ((cmp->w[3] == t.counter || cmp->w[3] == t.update) && constant(cmp->w[4], bound))
                onUpdate = cmp->w[3] == t.update;
            else if ((cmp->w[4] == t.counter || cmp->w[4] == t.update) && constant(cmp->w[3], bound))
            {
                onUpdate = cmp->w[4] == t.update;
                counterFirst = false;
            }
            else
                continue;
            bool unsignedCmp = cmp->op >= 172 && cmp->op <= 178 && (cmp->op % 2 == 0);
            auto holds = [&](int64_t v)
            {
                int64_t a = wrap(v, !unsignedCmp), b = wrap(bound, !unsignedCmp);
                bool r = counterFirst ? compare(cmp->op, a, b) : compare(cmp->op, b, a);
                return negated ? !r : r;
            };
            int64_t count = 0, v = t.init;
            while (count <= limit)
            {
                int64_t testedValue = onUpdate ? wrap(v + t.step, t.isSigned) : v;
                if (holds(testedValue) == exitsWhenTrue)
                    break;
                ++count;
                v = wrap(v + t.step, t.isSigned);
            }
            t.trips = onUpdate ? count + 1 : count;
        }
    }
    for (const Counter& t : counters)
        if (t.trips >= 0)
            return t.trips;
    return -1;
}

// Asks for every loop to be unrolled (drops any other loop control and its
// parameters).
std::vector<uint32_t> markForUnrolling(const std::vector<uint32_t>& spirv)
{
    std::vector<uint32_t> out(spirv.begin(), spirv.begin() + std::min(headerWords, spirv.size()));
    for (size_t at = headerWords; at < spirv.size();)
    {
        uint32_t n = spirv[at] >> 16;
        if (n == 0 || at + n > spirv.size())
            break;
        if ((spirv[at] & 0xFFFFu) == OpLoopMerge && n >= 4)
            out.insert(out.end(),
                       {(4u << 16) | OpLoopMerge, spirv[at + 1], spirv[at + 2], LoopControlUnroll});
        else
            out.insert(out.end(), spirv.begin() + at, spirv.begin() + at + n);
        at += n;
    }
    return out;
}

bool hasLoops(const std::vector<uint32_t>& spirv)
{
    Module m(spirv);
    return !m.loops.empty();
}

} // namespace

UnrollResult unrollLoops(std::vector<uint32_t>& spirv, std::string* refused)
{
    Module module(spirv);
    if (!module.valid)
        return UnrollResult::Failed;
    if (module.loops.empty())
        return UnrollResult::Unrolled;
    // Bound the work first: each loop's iterations times those of the loops
    // around it, summed over all loops.
    const int64_t limit = maxUnrolledIterations;
    std::vector<int64_t> counts;
    for (const Loop& l : module.loops)
    {
        int64_t n = module.tripCount(l, limit);
        if (n < 0)
            return UnrollResult::Unknown;
        counts.push_back(n);
    }
    // The loops come in the order of their headers, and a loop holds those
    // whose headers lie between its own and its merge block: the loops
    // around the one at hand are a stack.
    int64_t total = 0;
    std::vector<std::pair<size_t, int64_t>> around; // a loop, and its iterations times those around it
    for (size_t i = 0; i < module.loops.size(); ++i)
    {
        const uint32_t header = module.loops[i].header;
        while (!around.empty() && !(module.loops[around.back().first].header < header &&
                                    header < module.loops[around.back().first].mergeBlock))
            around.pop_back();
        const int64_t outer = around.empty() ? 1 : around.back().second; // at most limit + 1
        total += std::min(counts[i] * outer, limit + 1);
        if (total > limit)
            return UnrollResult::TooLarge;
        around.emplace_back(i, std::min(std::max<int64_t>(counts[i], 1) * outer, limit + 1));
    }

    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    std::string messages;
    optimizer.SetMessageConsumer(
        [&messages](spv_message_level_t level, const char*, const spv_position_t&, const char* message)
        {
            if (level <= SPV_MSG_ERROR && message)
                messages += (messages.empty() ? "" : "; ") + std::string(message);
        });
    optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    std::vector<uint32_t> marked = markForUnrolling(spirv), unrolled;
    if (!optimizer.Run(marked.data(), marked.size(), &unrolled))
    {
        if (refused)
            *refused = messages.empty() ? "no reason given" : messages;
        return UnrollResult::Failed;
    }
    if (hasLoops(unrolled))
        return UnrollResult::Failed;
    spirv.swap(unrolled);
    return UnrollResult::Unrolled;
}

} // namespace ShaderTrans
