// The classes of the lights and metaballs are created by name through the
// class registry, as default objects of their own class.
#include "engine/indirect_static_light.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "util/class_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace Engine;

// Each row pairs a class name with a check that recognises a default object of that class. A new
// class needs both, as a name that merely creates something does not prove that the right class
// was made.
TEST(LightRegistration, FiveClassesAreCreatedByName)
{
    registerClasses();
    struct Row
    {
        const char* name;
        // Takes the base pointer and casts it inside, so an object of the wrong class gives false
        // instead of a bad access.
        std::function<bool(Util::IStreamable*)> isDefault;
    } rows[] = {
        {"COmniLight",
         [](Util::IStreamable* o)
         {
             auto* light = dynamic_cast<COmniLight*>(o);
             // Lighting mode 3 is the value that defers to the default of the scene, so a new
             // light follows its scene until it is given a mode.
             return light && light->radius == 1.f && light->kind == 0 && light->lightingMode == 3 &&
                    light->colour == Util::CRGBA(255, 255, 255, 255) && !light->frustum;
         }},
        {"CMetaballSystem",
         [](Util::IStreamable* o)
         {
             auto* system = dynamic_cast<CMetaballSystem*>(o);
             // The first cast would also accept a subclass, so the second one rules out an
             // automatic system made under the plain name.
             return system && !dynamic_cast<CMetaballSystemAuto*>(o) && system->gridSize == 0 &&
                    system->threshold == 0.5f && system->material;
         }},
        {"CMetaballSystemAuto",
         [](Util::IStreamable* o)
         {
             auto* system = dynamic_cast<CMetaballSystemAuto*>(o);
             return system && system->ballCount == 0 && system->seed == 0;
         }},
        {"CMetaball",
         [](Util::IStreamable* o)
         {
             auto* ball = dynamic_cast<CMetaball*>(o);
             return ball && ball->radius == 1.f;
         }},
        {"CIndirectStaticLight",
         [](Util::IStreamable* o)
         {
             auto* light = dynamic_cast<CIndirectStaticLight*>(o);
             // With grid size 0 the colour list must be empty, while the bounds already span a
             // cube from -1 to 1.
             return light && light->gridSize == 0 && light->colors.empty() &&
                    light->bounds.min == Util::CVector(-1, -1, -1) &&
                    light->bounds.max == Util::CVector(1, 1, 1);
         }},
    };
    for (const Row& row : rows)
    {
        std::unique_ptr<Util::IStreamable> object(Util::createClassInstance(row.name));
        // Stops the test on a null object, because the next lines dereference it.
        ASSERT_TRUE(object) << row.name;
        EXPECT_EQ(object->getClassName(), row.name);
        EXPECT_TRUE(row.isDefault(object.get())) << row.name;
    }
}
