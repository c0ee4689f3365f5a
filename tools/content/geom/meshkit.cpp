// lf_meshkit: builds one primitive or sample mesh with the geometry kit, prints
// what came out and writes it for a person to look at.
//
//   lf_meshkit NAME [options]
//
// Exit status: 0 success, 1 refused input or a failed write (the message is
// printed), 2 a usage error.
#include "content/geom/atlas_preview.h"
#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "content/image/image_writer.h"
#include "util/bitmap.h"
#include "util/matrix3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Content;

namespace
{
// The defaults quoted here are plain text. They must be changed together with the initial values
// in COptions and CFinishOptions.
const char* const USAGE =
    "usage: lf_meshkit NAME [options]\n"
    "  NAME: quad, holed, box, room, cylinder, frustum, sphere, tube (primitives)\n"
    "        gallery, worm (sample meshes; the options below about shape do not apply)\n"
    "options:\n"
    "  --size X Y [Z]     sizes in metres (quad, holed: X Y; box, room: X Y Z)\n"
    "  --radius R         radius (cylinder, sphere, tube; frustum bottom)\n"
    "  --top-radius R     frustum top radius\n"
    "  --height H         cylinder or frustum height\n"
    "  --segments N       segments around round primitives\n"
    "  --rings N          sphere latitude bands, tube rings per span\n"
    "  --no-caps          cylinder or frustum without caps\n"
    "  --caster           mark the mesh as a shadow caster (it must be closed)\n"
    "  --density D        light-map texels per metre (default 4)\n"
    "  --limit N          largest atlas side (default 256)\n"
    "  --out DIR          folder for the files written, made when missing (default .)\n"
    "  --obj              write NAME.obj (the light-map UVs as a second object)\n"
    "  --atlas-png        write NAME_PART_atlas.png per light-mapped part: charts in\n"
    "                     their own colours, gutters grey, unused space black\n"
    "  --help             print this text\n"
    "exit status: 0 success, 1 refused input or a failed write, 2 a usage error\n";

// Filled by parse() and then read by build() and main(). Shape options are accepted for any NAME;
// build() reads just those its shape needs.
struct COptions
{
    std::string name;
    // After parse() this holds 0, 2 or 3 numbers; empty means the shape's own default size.
    std::vector<float> size;
    float radius = 0.5f, topRadius = 0.25f, height = 2.f;
    uint32_t segments = 16, rings = 8;
    bool caps = true, caster = false, obj = false, atlasPng = false;
    CFinishOptions finish;
    std::string out = ".";
};

// Ends the program with status 2 and the usage text. It derives from runtime_error, so main() must
// catch it before std::exception or it would end with status 1. An empty message prints the usage
// alone.
struct CUsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// --help: the usage goes to stdout and the program ends with 0.
struct CHelpRequested
{
};

// The whole text must be the number. Reading "2.5" runs into the end and sets eof; "2.5m" stops at
// the m, leaves eof unset and is refused.
float number(const std::string& text)
{
    std::istringstream in(text);
    float value = 0.f;
    if (!(in >> value) || !in.eof())
        throw CUsageError("not a number: " + text);
    return value;
}

// Goes through number(), so "1e3" is accepted as 1000 while "2.5" and "-1" are refused. Up to the
// limit of a million a float holds every whole number exactly. Zero passes here; whether a shape
// or the atlas limit accepts it is decided later.
uint32_t count(const std::string& text)
{
    const float value = number(text);
    if (value < 0.f || value != std::floor(value) || value > 1e6f)
        throw CUsageError("not a count: " + text);
    return static_cast<uint32_t>(value);
}

COptions parse(int argc, char** argv)
{
    COptions o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        throw CUsageError("");
    // Looked for before anything else, so a help request wins wherever it stands, even beside
    // arguments that would be refused.
    for (const std::string& a : args)
        if (a == "--help" || a == "-h")
            throw CHelpRequested();
    // The first argument is taken as the name without a check; build() refuses a name it does not
    // know.
    o.name = args[0];
    for (size_t i = 1; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Steps i on to the option's value, so the loop does not read that value as an option. The
        // reference a was bound before the step and still names the option in the message.
        auto value = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw CUsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--size")
        {
            o.size.clear();
            // Takes numbers until the next "--" or until there are three. "--size 2 1 --obj"
            // stores {2, 1} and leaves "--obj" for the next round. A single dash does not stop it,
            // so "-1" is read as a number.
            while (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0 && o.size.size() < 3)
                o.size.push_back(number(args[++i]));
            if (o.size.size() < 2)
                throw CUsageError("--size needs 2 or 3 numbers");
        }
        else if (a == "--radius")
            o.radius = number(value());
        else if (a == "--top-radius")
            o.topRadius = number(value());
        else if (a == "--height")
            o.height = number(value());
        else if (a == "--segments")
            o.segments = count(value());
        else if (a == "--rings")
            o.rings = count(value());
        else if (a == "--no-caps")
            o.caps = false;
        else if (a == "--caster")
            o.caster = true;
        else if (a == "--density")
            o.finish.lightMapDensity = number(value());
        else if (a == "--limit")
            o.finish.atlasLimit = count(value());
        else if (a == "--out")
            o.out = value();
        else if (a == "--obj")
            o.obj = true;
        else if (a == "--atlas-png")
            o.atlasPng = true;
        else
            throw CUsageError("unknown option " + a);
    }
    return o;
}

// For shapes that need all three sizes. Two numbers are a usage error here, not a cue to fill in
// the third, because parse() cannot tell which shape wants how many.
Util::CVector size3(const COptions& o, const Util::CVector& fallback)
{
    if (o.size.size() == 3)
        return Util::CVector(o.size[0], o.size[1], o.size[2]);
    if (o.size.size() == 2)
        throw CUsageError("--size needs 3 numbers for " + o.name);
    return fallback;
}

// Normal mapping makes finish() refuse mirrored uvs, and light mapping makes it lay out an atlas
// for the part.
CPartFlags surfaceFlags()
{
    CPartFlags flags;
    flags.normalMapped = true;
    flags.lightMapped = true;
    return flags;
}

// A gallery: a room with two windows in its front wall and an opening in the
// roof, two columns, a plinth with a ball on it.
void buildGallery(CMeshBuilder& b)
{
    // The room is centred on the origin, so its floor is at y = -2, its ceiling at y = 2 and its
    // front wall at z = -4. The positions below are worked out from these sizes and must change
    // with them.
    const Util::CVector room(10.f, 4.f, 8.f);
    const Util::CMatrix3 none = Util::yRotation3(0.f);
    b.addPart("walls", surfaceFlags(), 0.5f);
    // The ceiling and the -Z wall are left out of the room, and the two holed rectangles take
    // their places. The front wall is turned half a circle, so its own x runs from world x = 5 to
    // -5, and the first window, 1.5 to 3.5, lies between x = 3.5 and 1.5.
    b.addRoom(Util::CMatrix34::Identity, room, ROOM_ALL & ~ROOM_POS_Y & ~ROOM_NEG_Z);
    // Front wall (z = -4, facing +Z into the room) with two windows.
    b.addHoledRectangle(Util::CMatrix34(Util::yRotation3(3.14159265f), Util::CVector(5.f, -2.f, -4.f)), 10.f,
                        4.f, {{1.5f, 1.f, 3.5f, 3.f}, {6.5f, 1.f, 8.5f, 3.f}});
    // Ceiling (y = 2, facing down; its own y runs along -Z) with a roof opening.
    b.addHoledRectangle(Util::CMatrix34(Util::xRotation3(-0.5f * 3.14159265f), Util::CVector(-5.f, 2.f, 4.f)),
                        10.f, 8.f, {{4.f, 3.f, 6.f, 5.f}});
    // The columns stand on the floor and, being 4 high, end at the ceiling, so their open ends do
    // not show.
    b.addPart("columns", surfaceFlags(), 0.5f);
    b.addCylinder(Util::CMatrix34(none, Util::CVector(-2.5f, -2.f, 1.f)), 0.3f, 4.f, 16, false);
    b.addCylinder(Util::CMatrix34(none, Util::CVector(2.5f, -2.f, 1.f)), 0.3f, 4.f, 16, false);
    b.addPart("props", surfaceFlags());
    // The unit box centred at y = -1.5 has its top at -1, which is where the ball of radius 0.4
    // centred at -0.6 has its lowest point.
    b.addBox(Util::CMatrix34(none, Util::CVector(0.f, -1.5f, 0.f)), Util::CVector(1.f, 1.f, 1.f));
    b.addSphere(Util::CMatrix34(none, Util::CVector(0.f, -0.6f, 0.f)), 0.4f, 16, 8);
}

// A worm: a skinned tube of five bones, a shadow caster.
void buildWorm(CMeshBuilder& b)
{
    b.addPart("body", CPartFlags());
    // Runs after build() has applied --caster, so the worm casts shadows whether or not the option
    // was given.
    b.setCastsShadows(true);
    // Six points make five spans, one for each bone.
    b.addTube(Util::CMatrix34::Identity,
              {{0.f, 0.f, 0.f},
               {0.f, 0.2f, 1.f},
               {0.4f, 0.3f, 2.f},
               {0.4f, 0.2f, 3.f},
               {0.f, 0.f, 4.f},
               {0.f, 0.f, 5.f}},
              0.25f, 12, 4, "worm_");
}

// Chooses the shape calls and the vertex format by name, then lets finish() do the rest. An
// unknown name or a wrong number of sizes throws CUsageError and gives status 2; a mesh that
// finish() refuses gives status 1.
CMeshData build(const COptions& o)
{
    CMeshBuilder b(o.name);
    b.setCastsShadows(o.caster);
    const Util::CMatrix34 at = Util::CMatrix34::Identity;
    // The light-mapped format serves everything but the worm. The "tube" primitive uses it too, so
    // finish() makes no bone groups for it.
    Driver3D::TVertexFormat format = FORMAT_STATIC_LIGHTMAPPED;
    if (o.name == "gallery")
        buildGallery(b);
    else if (o.name == "worm")
    {
        buildWorm(b);
        format = FORMAT_SKINNED;
    }
    else
    {
        // The part takes the mesh's name, so the atlas picture of a box is called
        // box_box_atlas.png.
        b.addPart(o.name, surfaceFlags());
        // Used by quad and holed, where a third number is ignored. The holes are fractions of the
        // sheet: at the default 2 by 1 the first spans x 0.4 to 0.9 and y 0.2 to 0.8.
        const float w = o.size.size() >= 2 ? o.size[0] : 2.f, h = o.size.size() >= 2 ? o.size[1] : 1.f;
        if (o.name == "quad")
            b.addQuad(at, w, h, 4, 2);
        else if (o.name == "holed")
            b.addHoledRectangle(
                at, w, h,
                {{0.2f * w, 0.2f * h, 0.45f * w, 0.8f * h}, {0.55f * w, 0.4f * h, 0.8f * w, 0.8f * h}});
        else if (o.name == "box")
            b.addBox(at, size3(o, Util::CVector(1.f, 1.f, 1.f)));
        else if (o.name == "room")
            b.addRoom(at, size3(o, Util::CVector(6.f, 3.f, 5.f)));
        else if (o.name == "cylinder")
            b.addCylinder(at, o.radius, o.height, o.segments, o.caps);
        else if (o.name == "frustum")
            b.addFrustum(at, o.radius, o.topRadius, o.height, o.segments, o.caps);
        else if (o.name == "sphere")
            b.addSphere(at, o.radius, o.segments, o.rings);
        else if (o.name == "tube")
            b.addTube(at, {{0.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {1.f, 2.f, 0.f}, {2.f, 2.f, 1.f}}, o.radius,
                      o.segments, o.rings);
        else
            throw CUsageError("unknown mesh " + o.name);
    }
    return b.finish(format, o.finish);
}

// Totals need a pass over the parts before the first line can be printed; the second pass prints
// the parts one by one.
void printSummary(const CMeshData& mesh)
{
    size_t triangles = 0, charts = 0;
    for (const CPartData& p : mesh.parts)
    {
        triangles += p.primitives.indices.size() / 3;
        charts += p.atlas.charts.size();
    }
    std::printf("mesh %s: %u vertices (%u bytes each), %zu triangles, %zu parts, %zu charts\n",
                mesh.name.c_str(), mesh.vertexCount, mesh.stride, triangles, mesh.parts.size(), charts);
    if (mesh.droppedTriangles > 0)
        std::printf("  %u zero-area triangles dropped\n", mesh.droppedTriangles);
    for (const CPartData& p : mesh.parts)
    {
        std::printf("  part %s: %zu triangles", p.name.c_str(), p.primitives.indices.size() / 3);
        if (p.flags.lightMapped)
        {
            std::printf(", atlas %u x %u, %zu charts, %g texels per metre", p.atlas.width, p.atlas.height,
                        p.atlas.charts.size(), p.atlas.density);
            // Printed when the atlas did not fit at the density asked for. A request of 16 halved
            // 2 times shows 4 texels per metre, with 16 as the starting value.
            if (p.atlas.halvings > 0)
                std::printf(" (halved %u times from %g to fit)", p.atlas.halvings, p.atlas.requestedDensity);
        }
        std::printf("\n");
    }
    // Closure and the welded count are reported for every mesh, so a person can see whether a
    // shape would do as a caster before asking for one.
    std::printf("  %s, %u welded positions", mesh.closed ? "closed" : "open", mesh.weldedPositions);
    if (mesh.silhouette)
        std::printf(", silhouette of %zu faces and %zu edges", mesh.silhouette->faces.size(),
                    mesh.silhouette->edges.size());
    std::printf("\n");
    if (mesh.skinned)
        std::printf("  %zu bones in %zu bone groups\n", mesh.boneNames.size(), mesh.boneGroups.size());
}

// Adds a slash when the folder lacks one: "out" and "out/" both give "out/a.obj". An empty folder
// gives the bare file name, which means the current folder.
std::string joinPath(const std::string& folder, const std::string& file)
{
    return folder.empty() || folder.back() == '/' ? folder + file : folder + "/" + file;
}

// Positions, normals and uvs; then the same positions with the light-map uvs.
void writeObj(const CMeshData& mesh, const std::string& path)
{
    int offsets[Driver3D::VC_COUNT];
    Driver3D::getVertexComponentOffsets(mesh.format, offsets);
    // Copies n floats of one component out of the packed vertex bytes. A component the format
    // lacks has a negative offset and reads as zeros, so a skinned mesh can be written by the same
    // code.
    auto read = [&](uint32_t vertex, int component, float* to, int n)
    {
        std::memset(to, 0, sizeof(float) * n);
        if (offsets[component] >= 0)
            std::memcpy(to, mesh.vertices.data() + size_t(vertex) * mesh.stride + offsets[component],
                        sizeof(float) * n);
    };
    std::ofstream out(path);
    out << "# " << mesh.name << ", written by lf_meshkit\n";
    const bool hasLightMap = offsets[Driver3D::VC_TEXCOORD0 + STREAM_SET_LIGHTMAP] >= 0;
    // An OBJ vertex has one texture coordinate, so the second uv set needs a second object with
    // the positions and normals repeated.
    for (int object = 0; object < (hasLightMap ? 2 : 1); ++object)
    {
        // OBJ numbers run through the whole file and do not restart at an object, so the second
        // object's faces skip the first object's vertices.
        const uint32_t base = object * mesh.vertexCount;
        out << "o " << mesh.name << (object == 0 ? "" : "_lightmap") << "\n";
        for (uint32_t v = 0; v < mesh.vertexCount; ++v)
        {
            float p[3], n[3], uv[2];
            read(v, Driver3D::VC_POSITION, p, 3);
            read(v, Driver3D::VC_NORMAL, n, 3);
            read(v, Driver3D::VC_TEXCOORD0 + (object == 0 ? STREAM_SET_UV : STREAM_SET_LIGHTMAP), uv, 2);
            out << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << "\nvn " << n[0] << ' ' << n[1] << ' ' << n[2]
                << "\nvt " << uv[0] << ' ' << uv[1] << "\n";
        }
        for (const CPartData& part : mesh.parts)
        {
            out << "g " << part.name << "\n";
            const std::vector<uint16_t>& i = part.primitives.indices;
            for (size_t t = 0; t + 2 < i.size(); t += 3)
            {
                out << 'f';
                for (int k = 0; k < 3; ++k)
                {
                    // OBJ counts from 1. With 24 vertices, index 0 is written as 1 in the first
                    // object and as 25 in the second. Position, normal and uv are written once per
                    // vertex, so one number serves all three.
                    const uint32_t n = base + i[t + k] + 1;
                    out << ' ' << n << '/' << n << '/' << n;
                }
                out << "\n";
            }
        }
    }
    // Closing flushes what is still buffered, so the test comes after it. The stream keeps its
    // failed state, so this one test also covers a file that could not be opened or an earlier
    // write that failed.
    out.close();
    if (!out)
        throw std::runtime_error("could not write " + path);
}
} // namespace

int main(int argc, char** argv)
{
    COptions options;
    try
    {
        options = parse(argc, argv);
        const CMeshData mesh = build(options);
        // Printed before any file is written, so the figures are seen even when a write then
        // fails.
        printSummary(mesh);
        // The folder is made just when a file will go into it. One that already exists is not an
        // error, and an empty name means the current folder, which needs no making.
        if ((options.obj || options.atlasPng) && !options.out.empty())
        {
            std::error_code error;
            std::filesystem::create_directories(options.out, error);
            if (error)
                throw std::runtime_error("could not make the folder " + options.out + ": " + error.message());
        }
        if (options.obj)
        {
            const std::string path = joinPath(options.out, mesh.name + ".obj");
            writeObj(mesh, path);
            std::printf("wrote %s\n", path.c_str());
        }
        if (options.atlasPng)
            for (const CPartData& part : mesh.parts)
            {
                // drawAtlasPreview() throws for such parts; skipping them here lets the other
                // parts still be drawn.
                if (!part.flags.lightMapped || part.atlas.width == 0)
                    continue;
                // Big enough to see: about 512 pixels on the long side.
                const uint32_t side = std::max(part.atlas.width, part.atlas.height);
                // The division rounds down: a side of 128 gives 4 and 256 gives 2. For 1024 it
                // gives 0, which max() raises to 1, as the preview refuses a scale of 0.
                const uint32_t scale = std::max(1u, 512u / side);
                const std::string path = joinPath(options.out, mesh.name + "_" + part.name + "_atlas.png");
                writeImage(drawAtlasPreview(mesh, part, scale), path);
                std::printf("wrote %s (%u pixels per texel)\n", path.c_str(), scale);
            }
        return 0;
    }
    catch (const CHelpRequested&)
    {
        std::fputs(USAGE, stdout);
        return 0;
    }
    catch (const CUsageError& e)
    {
        if (e.what()[0] != '\0')
            std::fprintf(stderr, "lf_meshkit: %s\n", e.what());
        std::fputs(USAGE, stderr);
        return 2;
    }
    catch (const std::exception& e)
    {
        // Refusals from finish() and failed writes end up here, with their message and without the
        // usage text.
        std::fprintf(stderr, "lf_meshkit: %s\n", e.what());
        return 1;
    }
}
