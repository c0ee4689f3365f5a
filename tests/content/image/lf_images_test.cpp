// The lf_images program, run as a user runs it.
#include "content/image/catalogue.h"

#include "temp_dir.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace
{
struct CRun
{
    // Stays -1 when the program could not be started or did not exit normally; a real exit code
    // lies between 0 and 255.
    int status = -1;
    std::string output; // stdout and stderr together
};

// The command goes through the shell. The program path is quoted here, but the arguments are
// inserted as they are, so callers put their own single quotes around paths.
CRun runImages(const std::string& arguments)
{
    CRun run;
    const std::string command = std::string("'") + LF_IMAGES_PROGRAM + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n;
    // Reads up to the end of the output before closing the pipe; closing early could cut the
    // program off while it is still writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code, so the code has to be extracted, and only
    // after a normal exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because directory order is unspecified, which lets the result be compared directly with
// catalogueNames().
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> catalogueNames()
{
    std::vector<std::string> names;
    for (const Content::CImageEntry& entry : Content::imageCatalogue())
        names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(ImagesProgram, RunsGiveTheSameBytes)
{
    TempDir dir;
    // Neither "first" nor "nested" exists yet, so this run has to create two levels.
    const std::string first = dir.path() + "/first/nested", second = dir.path() + "/second";
    const std::string alone = dir.path() + "/alone";
    // The output directory is created when missing, with its parents.
    ASSERT_EQ(runImages("--out '" + first + "'").status, 0);
    ASSERT_EQ(runImages("--out '" + second + "'").status, 0);
    const CRun brick = runImages("--only brick --out '" + alone + "'");
    ASSERT_EQ(brick.status, 0) << brick.output;

    // The listings are compared before the contents because readFile gives an empty string for a
    // file it cannot open, and two of those would count as equal.
    EXPECT_EQ(listDir(first), catalogueNames());
    EXPECT_EQ(listDir(second), catalogueNames());
    for (const std::string& name : catalogueNames())
        EXPECT_EQ(readFile(first + "/" + name), readFile(second + "/" + name)) << name;
    EXPECT_EQ(listDir(alone), std::vector<std::string>{"brick.tga"});
    // An image made on its own must match the one made in a full run, so the result does not
    // depend on which images came before it.
    EXPECT_EQ(readFile(alone + "/brick.tga"), readFile(first + "/brick.tga"));
}

TEST(ImagesProgram, ListsNameSizeAndKind)
{
    const CRun run = runImages("--list");
    ASSERT_EQ(run.status, 0);
    std::istringstream lines(run.output);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line))
    {
        // The first word of each line is the name. The rest is searched as plain text, so the
        // column widths are free to change.
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
        if (name == "nhk.tga")
        {
            EXPECT_NE(line.find("256 x 16"), std::string::npos) << line;
        }
        if (name == "ball.tga")
        {
            EXPECT_NE(line.find("particle"), std::string::npos) << line;
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, catalogueNames());

    // Repeated --only options add up, and a name works with or without its extension.
    const CRun some = runImages("--list --only nhk --only ball.tga");
    EXPECT_EQ(some.status, 0);
    // Exactly two newlines: one line per chosen image, with no heading and with the last line
    // terminated.
    EXPECT_EQ(std::count(some.output.begin(), some.output.end(), '\n'), 2);
}

TEST(ImagesProgram, HelpPrintsTheUsage)
{
    const CRun run = runImages("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("--preview DIR"), std::string::npos) << run.output;
}

TEST(ImagesProgram, UsageErrorsExitWithTwo)
{
    TempDir dir;
    const std::string out = dir.path() + "/out";
    struct Case
    {
        const char* what;
        std::string arguments;
        // Text that must appear somewhere in the output, which includes the error stream.
        const char* said;
    };
    const Case cases[] = {
        {"nothing to do", "", "usage"},
        {"unknown argument", "--bogus", "--bogus"},
        {"missing value", "--out", "--out"},
        // An unknown name lists the names there are.
        {"unknown image", "--only nosuch --out '" + out + "'", "sky_grad.tga"},
        {"unknown among known", "--only brick --only nosuch --out '" + out + "'", "nosuch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CRun run = runImages(c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        // The directory must not even be created. With "brick" before "nosuch", this means all
        // names are checked before the first image is written.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(ImagesProgram, WriteFailuresExitWithOneAndNameTheFile)
{
    TempDir dir;
    dir.write("file", "a file, not a directory");
    // "file" is a regular file, so no directory can be created beneath it.
    const CRun underFile = runImages("--out '" + dir.path() + "/file/sub'");
    EXPECT_EQ(underFile.status, 1);
    EXPECT_NE(underFile.output.find(dir.path() + "/file/sub"), std::string::npos) << underFile.output;

    // A directory in the way of one file.
    dir.makeDir("out");
    dir.makeDir("out/ball.tga");
    // Content inside the blocking directory prevents it from being removed as an empty one and
    // replaced by the image.
    dir.makeDir("out/ball.tga/keep");
    const CRun blocked = runImages("--only ball --out '" + dir.path() + "/out'");
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.output.find(dir.path() + "/out/ball.tga"), std::string::npos) << blocked.output;
    // Only the blocking directory remains, so the failed write left no temporary file next to it.
    EXPECT_EQ(listDir(dir.path() + "/out"), std::vector<std::string>{"ball.tga"});
}

// Three chosen images give five previews: the height image also gets a normal map and the specular
// table also gets a plot, while the albedo image gets neither.
TEST(ImagesProgram, PreviewsShowImagesNormalMapsAndTheTablePlot)
{
    TempDir dir;
    const std::string previews = dir.path() + "/previews";
    const CRun run = runImages("--preview '" + previews + "' --only brick --only brick_h --only nhk");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(listDir(previews), (std::vector<std::string>{"brick.png", "brick_h.png", "brick_h_normal.png",
                                                           "nhk.png", "nhk_plot.png"}));
    struct Size
    {
        const char* name;
        unsigned width, height;
    };
    for (const Size& s :
         {Size{"brick_h_normal.png", 256, 256}, Size{"nhk.png", 256, 16}, Size{"nhk_plot.png", 256, 256}})
    {
        SCOPED_TRACE(s.name);
        FIBITMAP* image = FreeImage_Load(FIF_PNG, (previews + "/" + s.name).c_str(), 0);
        // Has to be an ASSERT, since the size queries below need a loaded image.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(image), s.width);
        EXPECT_EQ(FreeImage_GetHeight(image), s.height);
        FreeImage_Unload(image);
    }
}
