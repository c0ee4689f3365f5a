// OpenGL 4.5 core entry points for the Direct3D 9 stand-in (linked through
// libGL/libglvnd; the context comes from SDL, on EGL when headless).
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#ifndef GL_TEXTURE_MAX_ANISOTROPY
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
