#include "gui/MvLineList.h"

#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"

namespace {
float g_lineScale = 1.0f;
bool engineIsGL() { return g_renderEngine == kRenderEngineGL33; }
}  // namespace

void setLineScale(float scale) { g_lineScale = scale; }
float getLineScale() { return g_lineScale; }

void setLineStyle(float width, float r, float g, float b, float a) {
    if (engineIsGL()) lineBatchSetStyle(width, r, g, b, a);
}

void beginLines() {
    if (engineIsGL()) lineBatchClear();
}

void addLine(float x1, float y1, float x2, float y2) {
    // The batch maps skin coordinates itself: the line scale does not apply here.
    if (engineIsGL()) lineBatchAdd(x1, y1, x2, y2);
}

void drawLines() {
    if (engineIsGL()) lineBatchDraw();
}
