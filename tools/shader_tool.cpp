// lf_shader_tool: makes precompiled shader objects (".vso", ".pso").
//
//   lf_shader_tool -T <profile> [-E <entry>] [-D NAME[=VALUE]]... <input.hlsl> <output>
//       compiles HLSL into our HLSL container (with its constant table);
//   lf_shader_tool -A [-D NAME[=VALUE]]... <input.asm> <output>
//       assembles Direct3D shader assembly into Direct3D 9 bytecode.
// The output is the program's words, as the device and D3DXGetShaderConstantTable
// read them. Messages go to stderr; the exit status is 0 on success, 1 when
// the compile or a file failed and 2 for bad arguments. --help prints the
// usage on stdout.
#include "shadertrans/assembler.h"
#include "shadertrans/hlsl_compiler.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const char* const Usage =
    "usage: lf_shader_tool -T <profile> [-E <entry>] [-D NAME[=VALUE]]... <input> <output>\n"
    "       lf_shader_tool -A [-D NAME[=VALUE]]... <input> <output>\n"
    "       lf_shader_tool --help\n"
    "\n"
    "  -T <profile>     compile HLSL for the profile (vs_1_1 ... ps_3_0) into a container\n"
    "  -E <entry>       the entry function (default main)\n"
    "  -D NAME[=VALUE]  define a macro (value 1 when none is given)\n"
    "  -A               assemble Direct3D shader assembly into bytecode\n"
    "  --help           print this text\n";

int usage()
{
    std::fputs(Usage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string profile, entry = "main";
    bool assemble = false;
    std::vector<ShaderTrans::Macro> macros;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs(Usage, stdout);
            return 0;
        }
        if ((a == "-T" || a == "-E" || a == "-D") && i + 1 < argc)
        {
            std::string v = argv[++i];
            if (a == "-T")
                profile = v;
            else if (a == "-E")
                entry = v;
            else
            {
                size_t eq = v.find('=');
                macros.push_back({v.substr(0, eq), eq == std::string::npos ? "1" : v.substr(eq + 1)});
            }
        }
        else if (a == "-A")
            assemble = true;
        else if (!a.empty() && a[0] == '-')
            return usage();
        else
            files.push_back(a);
    }
    if (files.size() != 2 || assemble == !profile.empty())
        return usage();
    std::ifstream in(files[0], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "%s: cannot open\n", files[0].c_str());
        return 1;
    }
    // Read in one piece: a stream copy held the text three times over.
    std::string text;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0)
    {
        text.resize(size_t(size));
        in.read(&text[0], size);
        text.resize(size_t(in.gcount()));
    }
    else
    {
        std::ostringstream stream; // not a file of known size
        stream << in.rdbuf();
        text = stream.str();
    }

    std::vector<uint32_t> words;
    std::string messages;
    bool ok;
    if (assemble)
        ok = ShaderTrans::assembleShader(text, files[0], macros, words, messages);
    else
    {
        ShaderTrans::Program program;
        ok = ShaderTrans::compileHlsl(text, files[0], macros, entry, profile, program, messages);
        if (ok)
            words = ShaderTrans::makeContainer(program);
    }
    if (!messages.empty())
        std::fputs(messages.c_str(), stderr);
    if (!ok)
        return 1;
    std::ofstream out(files[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    if (!out)
    {
        std::fprintf(stderr, "%s: cannot write\n", files[1].c_str());
        return 1;
    }
    return 0;
}
