// MvNodeGrid: the skin element "grid", a table of up to 32 x 32 cells, each on or off,
// drawn from the skin image with a highlight that follows the pointer and marks the
// cell clicked last. A skin uses it as a custom node; its cell clicks go to the skin
// script, which clicks or sets cells through clickCell and selectCell.
//
// MvNodeXYPad: the skin element "xypad", a pad with a cursor image that the pointer
// drags; it reports the cursor's position on both axes in thousandths.
//
// Threads: mouse input arrives on the GUI thread; the skin script (clickCell,
// selectCell) and drawing run on the render thread. The cells and the current cell
// sit under the node's mutex; hover and pad positions are atomics; the draw copies.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

class MvNodeGrid : public MvDrawNode {
public:
    static constexpr int kMaxCells = 32;

    MvNodeGrid(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeGrid() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // Inside the table: makes the cell current and reports it; otherwise nothing.
    void clickCell(int row, int column);
    // Inside the table: sets the cell's on flag and, with notify, reports it.
    void selectCell(int row, int column, bool on, bool notify);

    bool isCellOn(int row, int column) const;
    void getCurrentCell(int* row, int* column) const;
    int getRows() const { return rows; }
    int getColumns() const { return columns; }

    MvNodeCallback onPress = nullptr;    // value = row, deck argument = column
    MvNodeCallback onRelease = nullptr;  // left button up (value -1)

    bool hasOverSprite = false;
    float overX = 0, overY = 0, overW = 0, overH = 0;
    float overOffsetX = 0, overOffsetY = 0;
    float overSpaceX = 0, overSpaceY = 0;
    std::atomic<float> hoverX{-1}, hoverY{-1};
    int rows = 2;
    int columns = 2;

private:
    void reportCell(int row, int column);

    // Under textMutex.
    bool cells_[kMaxCells][kMaxCells] = {};
    int currentRow_ = -1;
    int currentColumn_ = -1;
};

class MvNodeXYPad : public MvDrawNode {
public:
    MvNodeXYPad(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeXYPad() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    // Centres the cursor on (x, y) as far as the pad allows and updates the values.
    void place(float x, float y);
    float getValueX() const { return valueX.load(); }
    float getValueY() const { return valueY.load(); }

    MvNodePositionCallback onPress = nullptr;
    MvNodePositionCallback onRelease = nullptr;
    MvNodePositionCallback onRightPress = nullptr;  // drag: moves with the left button held

    float cursorWidth = 16, cursorHeight = 16;
    float cursorUpX = 0, cursorUpY = 0, cursorOverX = 0, cursorOverY = 0;
    std::atomic<float> cursorX{0}, cursorY{0};
    std::atomic<float> valueX{0}, valueY{0};
    std::atomic<bool> leftHeld{false};  // the left button went down on the pad and is not up yet

private:
    void report(MvNodePositionCallback callback, int value, int button, int deckArg);
};
