/*
 * Builds small scenes by name for the light baker, all geometry and lights being computed in code.
 * makeBakeFixture picks a scene function, which fills mesh builders, finishes them into shared
 * const meshes, wraps each as an instance with per-part materials and adds emitters. The caller's
 * quality settings affect only how meshes are finished, so room shapes, colours and lights are the
 * same at any quality. Nothing is shared between calls: each one builds its scene from scratch.
 */
#include "content/bake/fixtures.h"

#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "util/matrix3.h"

#include <stdexcept>

namespace Content
{
namespace
{
const float PI = 3.14159265358979323846f;

// Sets two flags and leaves the rest of CPartFlags at its defaults.
CPartFlags lit(bool normalMapped)
{
    CPartFlags flags;
    flags.lightMapped = true;
    flags.normalMapped = normalMapped;
    return flags;
}

CFinishOptions finishOptions(const CBakeQuality& quality)
{
    CFinishOptions options;
    options.lightMapDensity = quality.density;
    options.atlasLimit = quality.atlasLimit;
    return options;
}

// Finishing reads the builder as it stands, so call this once all parts and shapes have been
// added.
std::shared_ptr<const CMeshData> finished(const CMeshBuilder& builder, const CBakeQuality& quality,
                                          Driver3D::TVertexFormat format = FORMAT_STATIC_LIGHTMAPPED)
{
    return std::make_shared<const CMeshData>(builder.finish(format, finishOptions(quality)));
}

// Gives every part of the mesh the same albedo; callers then override single parts by index. The
// mesh must not be null, since its part count is read here.
CBakeInstance instance(const std::string& name, std::shared_ptr<const CMeshData> mesh,
                       const Util::CVector& albedo = Util::CVector(0.6f, 0.6f, 0.6f))
{
    CBakeInstance i;
    i.name = name;
    // Has to run before the mesh is moved into the instance below, which leaves the parameter
    // empty.
    i.parts.assign(mesh->parts.size(), CBakePart());
    for (CBakePart& p : i.parts)
        p.albedo = albedo;
    i.mesh = std::move(mesh);
    return i;
}

// Leaves the emitter's kind at its default; columnHall fills in its directional light by hand
// instead.
CBakeEmitter lamp(const std::string& name, const Util::CVector& position, float radius,
                  const Util::CVector& colour)
{
    CBakeEmitter e;
    e.name = name;
    e.position = position;
    e.radius = radius;
    e.colour = colour;
    return e;
}

// Room of the given size standing on y = 0, centred on x = z = 0.
Util::CMatrix34 standing(const Util::CVector& size, const Util::CVector& at = Util::CVector())
{
    // Lifts the centre by half the height: a size.y of 3 puts it at y = 1.5, so the box spans 0 to
    // 3.
    return Util::CMatrix34(Util::yRotation3(0.f), at + Util::CVector(0.f, 0.5f * size.y, 0.f));
}

CBakeScene boxRoom(const CBakeQuality& q)
{
    CBakeScene scene;
    const Util::CVector size(4.f, 3.f, 4.f);
    CMeshBuilder room("box_room");
    room.addPart("walls", lit(true));
    room.addRoom(standing(size), size);
    scene.instances.push_back(instance("room", finished(room, q)));
    // The ceiling light: a 1 m quad 5 cm below the ceiling, facing down.
    CMeshBuilder panel("ceiling_panel");
    panel.addPart("panel", CPartFlags());
    panel.addQuad(Util::CMatrix34(Util::xRotation3(-0.5f * PI), Util::CVector(-0.5f, 2.95f, 0.5f)), 1.f, 1.f);
    CBakeInstance light = instance("panel", finished(panel, q), Util::CVector(0.8f, 0.8f, 0.8f));
    // Set before push_back, which stores a copy; a later change to the local instance would not
    // reach the scene.
    light.parts[0].emissive = Util::CVector(2.f, 1.9f, 1.7f);
    scene.instances.push_back(light);
    // Off centre, yet the farthest corner (-2, 0, -2) is about 4.7 m away, within the radius of 5.
    scene.emitters.push_back(
        lamp("lamp", Util::CVector(1.f, 2.f, 1.f), 5.f, Util::CVector(0.8f, 0.7f, 0.5f)));
    scene.gridMin = Util::CVector(-2.f, 0.f, -2.f);
    scene.gridMax = Util::CVector(2.f, 3.f, 2.f);
    scene.gridSize = 4;
    return scene;
}

// A closed room with no emitter, lit by its own walls. With emission and albedo both 0.5, the
// bounces add up as 0.5 + 0.25 + 0.125 and so on, tending to 1 everywhere, which gives a known
// value to compare a bake with.
CBakeScene furnace(const CBakeQuality& q)
{
    CBakeScene scene;
    const Util::CVector size(2.f, 2.f, 2.f);
    CMeshBuilder room("furnace");
    room.addPart("walls", lit(false));
    room.addRoom(standing(size), size);
    CBakeInstance box = instance("furnace", finished(room, q), Util::CVector(0.5f, 0.5f, 0.5f));
    box.parts[0].emissive = Util::CVector(0.5f, 0.5f, 0.5f);
    scene.instances.push_back(box);
    scene.gridMin = Util::CVector(-1.f, 0.f, -1.f);
    scene.gridMax = Util::CVector(1.f, 2.f, 1.f);
    scene.gridSize = 2;
    return scene;
}

CBakeScene redWall(const CBakeQuality& q)
{
    CBakeScene scene;
    const Util::CVector size(4.f, 3.f, 4.f);
    CMeshBuilder room("red_wall_room");
    room.addPart("walls", lit(false));
    // The two face masks complement each other, so the +X wall is built once, in its own part, and
    // the room stays closed.
    room.addRoom(standing(size), size, ROOM_ALL & ~ROOM_POS_X);
    room.addPart("red", lit(false));
    room.addRoom(standing(size), size, ROOM_POS_X);
    CBakeInstance i = instance("room", finished(room, q), Util::CVector(0.7f, 0.7f, 0.7f));
    // Index 1 is the "red" part because it was added second; swapping the addPart calls would
    // colour the other walls.
    i.parts[1].albedo = Util::CVector(0.9f, 0.05f, 0.05f);
    scene.instances.push_back(i);
    scene.emitters.push_back(lamp("lamp", Util::CVector(0.f, 2.5f, 0.f), 6.f, Util::CVector(1.f, 1.f, 1.f)));
    scene.gridMin = Util::CVector(-2.f, 0.f, -2.f);
    scene.gridMax = Util::CVector(2.f, 3.f, 2.f);
    scene.gridSize = 4;
    return scene;
}

CBakeScene twoRooms(const CBakeQuality& q)
{
    // Floor slab 8.2 x 4 on y = 0; room A at x < -0.1, room B at x > 0.1, a
    // 0.2 m wall between them from floor to ceiling.
    CBakeScene scene;
    CMeshBuilder slab("slab");
    slab.addPart("floor", lit(false));
    // The position is a corner of the quad, not its centre: 8.2 by 4 from (-4.1, -2) ends at (4.1,
    // 2) in x and z.
    slab.addQuad(Util::CMatrix34(Util::xRotation3(0.5f * PI), Util::CVector(-4.1f, 0.f, -2.f)), 8.2f, 4.f);
    scene.instances.push_back(instance("slab", finished(slab, q)));
    const Util::CVector size(4.f, 3.f, 4.f);
    for (int side = 0; side < 2; ++side)
    {
        // Half of the 4 m room plus half of the 0.2 m wall: room A runs from -4.1 to -0.1, room B
        // from 0.1 to 4.1.
        const float x = side == 0 ? -2.1f : 2.1f;
        CMeshBuilder room(side == 0 ? "room_a" : "room_b");
        room.addPart("walls", lit(false));
        // Leaves out the floor, which the slab provides for both rooms, and the side facing the
        // other room, which the middle wall closes.
        room.addRoom(standing(size, Util::CVector(x, 0.f, 0.f)), size,
                     ROOM_ALL & ~ROOM_NEG_Y & ~(side == 0 ? ROOM_POS_X : ROOM_NEG_X));
        scene.instances.push_back(instance(side == 0 ? "room A" : "room B", finished(room, q)));
    }
    CMeshBuilder wall("middle_wall");
    wall.addPart("wall", lit(false));
    wall.addBox(standing(Util::CVector(0.2f, 3.f, 4.f)), Util::CVector(0.2f, 3.f, 4.f));
    scene.instances.push_back(instance("wall", finished(wall, q)));
    // Hangs in room A, but its radius of 6 reaches x = 3.9, well into room B, so the middle wall
    // is what keeps B dark.
    scene.emitters.push_back(lamp("lamp", Util::CVector(-2.1f, 2.f, 0.f), 6.f, Util::CVector(1.f, 1.f, 1.f)));
    return scene;
}

CBakeScene columnHall(const CBakeQuality& q)
{
    CBakeScene scene;
    const Util::CVector size(30.f, 8.f, 12.f);
    CMeshBuilder hall("column_hall");
    hall.addPart("floor", lit(true));
    // 30 / 60 and 12 / 24 both give 0.5, so the floor is divided evenly in both directions.
    hall.addQuad(Util::CMatrix34(Util::xRotation3(0.5f * PI), Util::CVector(-15.f, 0.f, -6.f)), 30.f, 12.f,
                 60, 24);
    hall.addPart("walls", lit(true));
    // Floor and roof are masked out because they are added as separate shapes; the roof still
    // belongs to the "walls" part.
    hall.addRoom(standing(size), size, ROOM_ALL & ~ROOM_NEG_Y & ~ROOM_POS_Y);
    // The roof, with an opening the sun comes through.
    hall.addHoledRectangle(Util::CMatrix34(Util::xRotation3(-0.5f * PI), Util::CVector(-15.f, 8.f, 6.f)),
                           30.f, 12.f, {{12.f, 4.f, 18.f, 8.f}});
    scene.instances.push_back(instance("hall", finished(hall, q)));
    CMeshBuilder shafts("shafts");
    shafts.addPart("shafts", lit(false));
    CMeshBuilder balls("balls");
    balls.addPart("balls", lit(false));
    // Two rows of twelve columns at z = -3 and 3, with x running from -13.75 to 13.75, which
    // leaves 1.25 m to each end wall. All shafts go into one mesh and all balls into another.
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 12; ++i)
        {
            const Util::CVector at(-13.75f + 2.5f * i, 0.f, row == 0 ? -3.f : 3.f);
            shafts.addCylinder(Util::CMatrix34(Util::yRotation3(0.f), at), 0.35f, 6.f, 48, true);
            // Centre height is the shaft's 6 m plus the radius of 0.6, so the ball rests on the
            // shaft and tops out at 7.2, below the roof at 8.
            balls.addSphere(Util::CMatrix34(Util::yRotation3(0.f), at + Util::CVector(0.f, 6.6f, 0.f)), 0.6f,
                            24, 12);
        }
    scene.instances.push_back(instance("shafts", finished(shafts, q)));
    scene.instances.push_back(instance("balls", finished(balls, q)));
    CBakeEmitter sun;
    sun.name = "sun";
    sun.kind = CBakeEmitter::DIRECTIONAL;
    // Points the way the light travels, downwards: over the 8 m from roof to floor it drifts 1.6 m
    // in x and 2.4 m in z.
    sun.direction = Util::CVector(0.2f, -1.f, 0.3f);
    sun.colour = Util::CVector(1.5f, 1.4f, 1.2f);
    scene.emitters.push_back(sun);
    scene.emitters.push_back(
        lamp("lamp", Util::CVector(-10.f, 4.f, 0.f), 9.f, Util::CVector(0.6f, 0.6f, 0.8f)));
    scene.skyAbove = Util::CVector(0.4f, 0.5f, 0.7f);
    scene.gridMin = Util::CVector(-15.f, 0.f, -6.f);
    scene.gridMax = Util::CVector(15.f, 8.f, 6.f);
    scene.gridSize = 6;
    return scene;
}
} // namespace

// Keep in step with the branches of makeBakeFixture: a name listed here without a branch there
// makes it throw.
std::vector<std::string> bakeFixtureNames()
{
    return {"box-room", "furnace", "red-wall", "two-rooms", "column-hall"};
}

// Names must match exactly, including case; anything else, an empty name included, throws
// std::invalid_argument.
CBakeScene makeBakeFixture(const std::string& name, const CBakeQuality& quality)
{
    if (name == "box-room")
        return boxRoom(quality);
    if (name == "furnace")
        return furnace(quality);
    if (name == "red-wall")
        return redWall(quality);
    if (name == "two-rooms")
        return twoRooms(quality);
    if (name == "column-hall")
        return columnHall(quality);
    throw std::invalid_argument("unknown fixture '" + name + "'");
}
} // namespace Content
