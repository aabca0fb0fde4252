// The line list: segments drawn straight onto the render target after the skin,
// with one width and colour for the whole list (the outlines of highlight and learn
// mode). Render thread only. On the OpenGL 3.3 engine the segments go into the
// texture engine's line batch at their skin coordinates; with no engine set every
// operation does nothing.
#pragma once

void setLineScale(float scale);
float getLineScale();
void setLineStyle(float width, float r, float g, float b, float a);
void beginLines();
void addLine(float x1, float y1, float x2, float y2);
void drawLines();
