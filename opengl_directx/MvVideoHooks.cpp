// The video passes' entry points until the video mix fills them in.
#include "opengl_directx/MvGLCanvas.h"

void InitVideoSourceRenderers(bool) {}

void DeinitVideoSourceRenderers(bool) {}

void RenderVideoSourcesToTextures(double, bool, int, int, bool) {}
