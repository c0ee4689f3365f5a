// lf_meshkit as a user runs it: exit status, summary and files.
#include "program_run.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
using CRun = CProgramRun;

// The exit status and file tests go through here. The help test calls runProgramStdout instead,
// because it checks which stream the text went to.
CRun run(const std::string& arguments)
{
    return runProgram(LF_MESHKIT, arguments);
}

// A file that is missing or can't be opened comes back as an empty string, with no failure raised
// here. Callers therefore check for content, or for a size before they look at bytes.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(GeometryMeshkit, ExitStatusTellsSuccessRefusalAndUsage)
{
    TempDir dir;
    struct CCase
    {
        const char* arguments;
        int status;
        // A piece of the output, matched anywhere in it, so the text around it may change without
        // breaking the case.
        const char* says;
    } cases[] = {
        {"box --caster", 0, "closed, 8 welded positions, silhouette of 12 faces and 18 edges"},
        {"room --size 6 3 5", 0, "part room: 12 triangles, atlas 64 x 64, 6 charts"},
        {"worm", 0, "5 bones in"},
        {"holed --caster", 1, "mesh 'holed': a shadow caster must be closed"},
        {"cylinder --segments 2", 1, "at least 3 segments"},
        {"sphere --radius 0", 1, "above 0"},
        {"", 2, "usage: lf_meshkit"},
        {"teapot", 2, "unknown mesh teapot"},
        {"box --size 1 2", 2, "--size needs 3 numbers"},
        {"box --radius", 2, "--radius needs a value"},
        {"box --bogus", 2, "unknown option --bogus"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const CRun r = run(c.arguments);
        EXPECT_EQ(c.status, r.status) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.says)) << r.output;
    }
}

TEST(GeometryMeshkit, HelpPrintsTheWholeUsageToStdoutAndEndsWithZero)
{
    for (const char* arguments : {"--help", "-h", "box --help"})
    {
        SCOPED_TRACE(arguments);
        const CRun help = runProgramStdout(LF_MESHKIT, arguments);
        EXPECT_EQ(0, help.status) << help.output;
        for (const char* text : {"usage: lf_meshkit", "NAME:", "--size", "--radius", "--density", "--out",
                                 "--obj", "--atlas-png", "--help"})
            EXPECT_NE(std::string::npos, help.output.find(text)) << text << "\n" << help.output;
    }
}

TEST(GeometryMeshkit, OutMakesItsFolderWhenMissing)
{
    TempDir dir;
    const std::string out = dir.path() + "/new/deeper";
    const CRun r = run("box --obj --out " + out);
    // Stop on failure, since the file check below means nothing after a failed run.
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_FALSE(readFile(out + "/box.obj").empty()) << r.output;
}

TEST(GeometryMeshkit, ObjHoldsTheMeshAndItsLightMapUVsAsASecondObject)
{
    TempDir dir;
    const CRun r = run("box --obj --out " + dir.path());
    ASSERT_EQ(0, r.status) << r.output;
    const std::string obj = readFile(dir.path() + "/box.obj");
    EXPECT_NE(std::string::npos, obj.find("o box\n"));
    EXPECT_NE(std::string::npos, obj.find("o box_lightmap\n"));
    size_t vertices = 0, faces = 0;
    std::istringstream lines(obj);
    for (std::string line; std::getline(lines, line);)
    {
        // The comparison adds 0 or 1. The space after the letter matters: it keeps "vt " and "vn "
        // lines out of the vertex count.
        vertices += line.compare(0, 2, "v ") == 0;
        faces += line.compare(0, 2, "f ") == 0;
    }
    EXPECT_EQ(48u, vertices); // 24 per object
    // A box has 12 triangles and is written twice. OBJ numbers vertices from 1 and runs on through
    // the whole file, so after 24 vertices the second object's first one is 25. Restarting at 1
    // would draw it with the first object's data.
    EXPECT_EQ(24u, faces);
    // The second object's faces name its own vertices.
    EXPECT_NE(std::string::npos, obj.find("f 25/25/25"));
}

TEST(GeometryMeshkit, AtlasPngIsWrittenPerLightMappedPart)
{
    TempDir dir;
    const CRun r = run("gallery --atlas-png --out " + dir.path());
    ASSERT_EQ(0, r.status) << r.output;
    for (const char* part : {"walls", "columns", "props"})
    {
        const std::string png = readFile(dir.path() + "/gallery_" + part + "_atlas.png");
        // An unreadable file arrives as size 0 and stops the test here, with the part's name,
        // before the 8 signature bytes are compared.
        ASSERT_GT(png.size(), 8u) << part;
        EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), png.substr(0, 8)) << part;
    }
}
