/*
 * Checks the data a mesh carries for shadow casting: positions welded across vertices, edges that
 * each name a first face, and a plane per face. Closed shapes go through finishCaster and must
 * form surfaces in which neighbouring faces run their common edge in opposite directions. The
 * helper silhouetteSegments then uses that data as a renderer would, turning a light position into
 * an outline, and the cube test follows the outline around. Open shapes must be refused as casters
 * but accepted otherwise.
 */
#include "content/geom/mesh_builder.h"
#include "mesh_reader.h"
#include "util/matrix3.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace Content;

namespace
{
struct CCasterCase
{
    const char* name;
    std::function<void(CMeshBuilder&)> add;
};

const CCasterCase CLOSED[] = {
    {"box", [](CMeshBuilder& b) { b.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 2.f, 3.f)); }},
    {"capped cylinder",
     [](CMeshBuilder& b) { b.addCylinder(Util::CMatrix34::Identity, 0.5f, 2.f, 12, true); }},
    {"sphere", [](CMeshBuilder& b) { b.addSphere(Util::CMatrix34::Identity, 1.f, 12, 7); }},
    {"tube",
     [](CMeshBuilder& b) {
         // The call passes no cap flag, yet the tube must come out closed at both ends.
         b.addTube(Util::CMatrix34::Identity, {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 1.f}}, 0.25f, 6,
                   2);
     }},
    {"mirrored box",
     [](CMeshBuilder& b)
     {
         // A reflection reverses the corner order of the faces, and the edges must still pair up
         // afterwards.
         Util::CMatrix34 mirror = Util::CMatrix34::Identity;
         mirror.m(0, 0) = -1.f;
         b.addBox(mirror, Util::CVector(1.f, 1.f, 1.f));
     }},
};

// The case's name becomes the mesh's name, which the refusal test looks for in the message.
// Exceptions from the builder pass through to the caller.
CMeshData finishCaster(const CCasterCase& c, Driver3D::TVertexFormat format = FORMAT_MOVING_RIGID)
{
    CMeshBuilder builder(c.name);
    builder.addPart("skin", CPartFlags());
    builder.setCastsShadows(true);
    c.add(builder);
    return builder.finish(format);
}

// The engine's silhouette query: faces facing the light count their edges;
// an edge counted once is a silhouette segment, reversed when its last lit
// face is not its first face.
std::vector<std::pair<Util::CVector, Util::CVector>>
silhouetteSegments(const CSilhouetteData& s, const Util::CVector& light, std::vector<int>& litFaceOfEdge)
{
    std::vector<int> counter(s.edges.size(), 0), lastLit(s.edges.size(), -1);
    for (size_t f = 0; f < s.faces.size(); ++f)
    {
        const CFacePlane& p = s.planes[f];
        // The value is above 0 when the light is on the side the plane's normal points to. A light
        // exactly in the plane leaves the face unlit.
        if (p.a * light.x + p.b * light.y + p.c * light.z + p.d > 0.f)
            for (uint16_t e : s.faces[f].edges)
            {
                ++counter[e];
                lastLit[e] = int(f);
            }
    }
    std::vector<std::pair<Util::CVector, Util::CVector>> segments;
    litFaceOfEdge.clear();
    // In a closed mesh an edge has two faces. A count of 2 means both are lit, 0 means both are
    // dark, and 1 means the edge separates light from dark.
    for (size_t e = 0; e < s.edges.size(); ++e)
        if (counter[e] == 1)
        {
            const CSilhouetteEdge& edge = s.edges[e];
            // With a count of 1 the last lit face is the lit one. An edge is stored in the
            // direction its first face runs it, and the other face runs it backwards, so the ends
            // are swapped to follow the lit face.
            if (lastLit[e] != edge.firstFace)
                segments.emplace_back(s.positions[edge.end], s.positions[edge.start]);
            else
                segments.emplace_back(s.positions[edge.start], s.positions[edge.end]);
            // Added in step with segments, so entry j of both lists belongs to the same edge.
            litFaceOfEdge.push_back(lastLit[e]);
        }
    return segments;
}
} // namespace

TEST(GeometrySilhouettes, ClosedPrimitivesAreSpheresWithEveryEdgeMetTwiceInOppositeDirections)
{
    for (const CCasterCase& c : CLOSED)
    {
        SCOPED_TRACE(c.name);
        const CMeshData mesh = finishCaster(c);
        ASSERT_TRUE(mesh.silhouette);
        EXPECT_TRUE(mesh.closed);
        const CSilhouetteData& s = *mesh.silhouette;
        // Euler's formula for a surface without holes through it: vertices - edges + faces = 2.
        // For the box that is 8 - 18 + 12. The casts to int allow the negative value in between.
        EXPECT_EQ(2, int(s.positions.size()) - int(s.edges.size()) + int(s.faces.size()));
        EXPECT_EQ(mesh.weldedPositions, s.positions.size());
        ASSERT_EQ(s.faces.size(), s.planes.size());

        std::vector<int> forward(s.edges.size(), 0), backward(s.edges.size(), 0);
        for (size_t f = 0; f < s.faces.size(); ++f)
        {
            const CSilhouetteFace& face = s.faces[f];
            for (int k = 0; k < 3; ++k)
            {
                const CSilhouetteEdge& e = s.edges[face.edges[k]];
                // Edge k joins corner k to the next one, and the modulo closes the triangle: edge
                // 2 runs from corner 2 to corner 0.
                const uint16_t a = face.positions[k], b = face.positions[(k + 1) % 3];
                if (e.start == a && e.end == b)
                    ++forward[face.edges[k]];
                else if (e.start == b && e.end == a)
                    ++backward[face.edges[k]];
                else
                    ADD_FAILURE() << "face " << f << " edge " << k << " does not join its corners";
                // Every corner lies on its face's plane, and the plane faces out.
                const Util::CVector& p = s.positions[a];
                const CFacePlane& plane = s.planes[f];
                EXPECT_NEAR(0.f, plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d, 1e-5f);
            }
        }
        for (size_t e = 0; e < s.edges.size(); ++e)
        {
            // One pass in each direction means two faces wound alike. Two passes in the same
            // direction would mean that one neighbour is turned inside out.
            EXPECT_EQ(1, forward[e]) << "edge " << e;
            EXPECT_EQ(1, backward[e]) << "edge " << e;
            const CSilhouetteFace& first = s.faces[size_t(s.edges[e].firstFace)];
            bool runsInFirstFace = false;
            // silhouetteSegments relies on this rule to decide which way a segment runs: start to
            // end must be the direction in the edge's first face.
            for (int k = 0; k < 3; ++k)
                runsInFirstFace = runsInFirstFace || (first.positions[k] == s.edges[e].start &&
                                                      first.positions[(k + 1) % 3] == s.edges[e].end);
            EXPECT_TRUE(runsInFirstFace) << "edge " << e;
        }
    }
}

TEST(GeometrySilhouettes, UnitCubeLitFromAPointGivesOneClosedLoopInTheLitFacesWinding)
{
    CMeshBuilder builder("cube");
    builder.addPart("cube", CPartFlags());
    builder.setCastsShadows(true);
    builder.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
    const CMeshData mesh = builder.finish(FORMAT_MOVING_RIGID);
    const CSilhouetteData& s = *mesh.silhouette;

    std::vector<int> litFace;
    // The light lies beyond the cube on three axes and lights three sides that meet in a corner.
    // Of 12 cube edges, 3 lie between lit sides and 3 between dark ones, which leaves 6. The
    // diagonals have two lit or two dark faces and drop out.
    const auto segments = silhouetteSegments(s, Util::CVector(2.f, 3.f, 4.f), litFace);
    ASSERT_EQ(6u, segments.size());
    // One loop: from the first segment, each end is exactly one segment's start.
    size_t at = 0;
    for (size_t step = 0; step < segments.size(); ++step)
    {
        size_t next = segments.size(), starts = 0;
        // No start would be a gap in the outline and two would be a branch. Exact comparison works
        // because both ends are copied from the same welded positions.
        for (size_t j = 0; j < segments.size(); ++j)
            if (segments[j].first == segments[at].second)
            {
                next = j;
                ++starts;
            }
        ASSERT_EQ(1u, starts);
        at = next;
    }
    // After as many steps as there are segments, the walk must be back where it began.
    EXPECT_EQ(0u, at);
    // Each segment runs as its lit face's corners run.
    for (size_t j = 0; j < segments.size(); ++j)
    {
        const CSilhouetteFace& face = s.faces[size_t(litFace[j])];
        bool inWinding = false;
        for (int k = 0; k < 3; ++k)
            inWinding = inWinding || (s.positions[face.positions[k]] == segments[j].first &&
                                      s.positions[face.positions[(k + 1) % 3]] == segments[j].second);
        EXPECT_TRUE(inWinding) << "segment " << j;
    }
}

TEST(GeometrySilhouettes, OpenCastersAreRefusedWithTheirEdgeCounts)
{
    const CCasterCase open[] = {
        {"holed rectangle",
         [](CMeshBuilder& b) {
             b.addHoledRectangle(Util::CMatrix34::Identity, 2.f, 2.f, {{0.5f, 0.5f, 1.f, 1.f}});
         }},
        {"capless cylinder",
         [](CMeshBuilder& b) { b.addCylinder(Util::CMatrix34::Identity, 0.5f, 1.f, 8, false); }},
        {"two boxes sharing a face",
         [](CMeshBuilder& b)
         {
             b.addBox(Util::CMatrix34::Identity, Util::CVector(1.f, 1.f, 1.f));
             // Moved by its own width, the second box touches the first. Once positions are
             // welded, the rim edges of the common side have more than two faces each:
             // non-manifold, though nothing is open.
             b.addBox(Util::CMatrix34(Util::yRotation3(0.f), Util::CVector(1.f, 0.f, 0.f)),
                      Util::CVector(1.f, 1.f, 1.f));
         }},
    };
    for (const CCasterCase& c : open)
    {
        SCOPED_TRACE(c.name);
        try
        {
            finishCaster(c);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            const std::string text = e.what();
            EXPECT_NE(std::string::npos, text.find(std::string("mesh '") + c.name + "'")) << text;
            // The message gives both counts even if one is 0, so both words are expected in each
            // case.
            EXPECT_NE(std::string::npos, text.find("open")) << text;
            EXPECT_NE(std::string::npos, text.find("non-manifold")) << text;
        }
        // Not a caster: accepted, and known to be open.
        CMeshBuilder builder(c.name);
        // Same geometry without setCastsShadows: being open is then reported in the mesh and is no
        // error.
        builder.addPart("p", CPartFlags());
        c.add(builder);
        EXPECT_FALSE(builder.finish(FORMAT_MOVING_RIGID).closed);
    }
}

TEST(GeometrySilhouettes, BoxOf24VerticesWeldsTo8Positions)
{
    // This relies on the box being first in CLOSED.
    const CMeshData mesh = finishCaster(CLOSED[0]);
    EXPECT_EQ(24u, mesh.vertexCount);
    const CSilhouetteData& s = *mesh.silhouette;
    EXPECT_EQ(8u, s.positions.size());
    EXPECT_EQ(12u, s.faces.size());
    const std::vector<ContentTest::CReadVertex> v = ContentTest::readVertices(mesh);
    const std::vector<uint32_t> indices = ContentTest::allIndices(mesh);
    for (size_t f = 0; f < s.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            // Silhouette face f is triangle f of the index list. It keeps the drawn vertices as
            // well as the welded positions, and the next check makes sure that both lead to the
            // same point.
            EXPECT_EQ(indices[f * 3 + k], s.faces[f].vertices[k]);
            EXPECT_EQ(v[s.faces[f].vertices[k]].position, s.positions[s.faces[f].positions[k]]);
        }
}
