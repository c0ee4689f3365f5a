// All maths value types and geometry helpers in one include.
#pragma once

#include "util/aabbox.h"
#include "util/bounding_box.h"
#include "util/line2d.h"
#include "util/matrix3.h"
#include "util/matrix34.h"
#include "util/matrix4.h"
#include "util/plane.h"
#include "util/polygon.h"
#include "util/quat.h"
#include "util/ray.h"
#include "util/rgba.h"
#include "util/vector.h"
#include "util/vector2.h"
#include "util/vector4.h"
