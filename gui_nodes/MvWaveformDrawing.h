// Waveform pictures drawn into a node's software canvas: the scrolling deck waveform
// around the play position (with cue, loop and cursor markers) and the whole-track
// peak overview of the position slider.
//
// Both work along a time axis that runs across a wide picture and down a tall one.
// Positions of a MvWaveformView are curve units: deck frames / 100 (one curve value
// per 100 frames). The routines keep no state beyond the view they are given.
#pragma once

#include "common/MvUtils.h"

class MvBitmapCanvas;

struct MvWaveformView {
    int width = 100, height = 100;  // picture size in canvas units
    int originX = 0, originY = 0;
    bool vertical = false;          // time runs down the picture
    // The curve drawn (null: nothing loaded). data[0] holds the curve value at index
    // dataOffset; indexes from dataOffset up to dataEnd (exclusive) may be read.
    const float* data = nullptr;
    const float* secondData = nullptr;  // the deck's second curve (decides the second layer)
    int dataOffset = 0;
    int dataEnd = 0;
    int position = 0;               // play position; a draw replaces it by the first column's index
    int length = 0;                 // track length
    int drawnLength = 0;
    int cue = 0;                    // selected cue point, 0 = none
    bool loopActive = false;
    bool loopPending = false;       // loop start set, end not yet
    int loopStart = 0, loopEnd = 0;
    double speed = 1.0;             // curve values per column are speed x zoom
    double drawnSpeed = 1.0;
    int startIndex = -1;            // first column's index / zoom at the last draw
    int zoom = 3;
    int cursorPosition = 1;         // column of the play position
    bool hideCursor = false;
    int drawMode = -1;              // 1 bars from the bottom, 2 from the top, else centred
    MvColour dataColor, cueColor, loopColor, cursorColor;
};

// Every field to its starting value; drawMode and the colours stay as they are.
void initWaveformView(MvWaveformView& view);

// The bars of the view (the caller clears the canvas first).
void drawWaveformView(MvBitmapCanvas* canvas, MvWaveformView& view);

// Cue, loop and cursor markers of the view drawWaveformView drew last.
void drawWaveformMarkers(MvBitmapCanvas* canvas, const MvWaveformView& view);

// The curve indexes [first, end) that drawWaveformView reads for the view as it stands
// (its data pointer and bounds are not used); false when it reads none.
bool waveformReadRange(const MvWaveformView& view, int* first, int* end);

// The speed a view draws with: a speed that is not finite or below 0.01 counts as 1.
double waveformDrawSpeed(double speed);

// Clears the canvas and draws the overview of count peak values (null: only cleared).
void drawPeakOverview(MvBitmapCanvas* canvas, int width, int height, const float* peaks, int count, float r,
                      float g, float b, float a);

void drawLineInt(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2);
// The line from (y1, x1) to (y2, x2): x and y exchanged.
void drawLineSwapped(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2);
void drawLineOriented(MvBitmapCanvas* canvas, int x1, int y1, int x2, int y2, bool vertical);
