// MvNodeDropDown: the skin element "dropdownlist", a caption drawn over the skin
// background that opens a popup menu of items on the left button's release; choosing
// an item selects it, shows its text as the caption and reports the change (onPress
// with the previous index before, onRelease with the new one after).
//
// The items live in the node's menu, which keeps its own table and builds the
// toolkit menu only while it pops up: items may be filled on any thread, selectItem
// runs on the render thread's tick, popup on the GUI thread.
//
// Threads: the caption and the look sit under the node's mutex, counts and the
// selection are atomics; the draw copies the caption, callbacks run without the lock.
#pragma once

#include "gui/MvDrawNode.h"

#include <atomic>

// What the node needs of its popup menu. A menu made by the maker reports the
// chosen item index through the choice function it was given.
class MvDropDownMenu {
public:
    virtual ~MvDropDownMenu() = default;
    virtual void addItem(const MvString& text) = 0;  // any thread
    virtual void clear() = 0;                        // any thread
    virtual MvString getItemText(int index) = 0;     // any thread; empty outside the items
    virtual void popup(float x, float y) = 0;        // GUI thread; skin coordinates
};
using MvDropDownChoice = void (*)(void* user, int index);
using MvDropDownMenuMaker = MvDropDownMenu* (*)(MvSkinManager* manager, MvDrawNode* parent, int deck, int tag,
                                                MvDropDownChoice choice, void* user);
// Replaces the menu class the nodes made from then on use (tests); null restores the
// toolkit popup menu (MvMenu), which a node also takes when the maker makes nothing.
void setDropDownMenuMaker(MvDropDownMenuMaker maker);

class MvNodeDropDown : public MvDrawNode {
public:
    MvNodeDropDown(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeDropDown() override;

    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;

    void addItem(const MvString& text);
    // Removes every item; the selected index stays.
    void clearItems();
    // An index outside the items is ignored. With notify: onPress (previous index),
    // then the selection and caption change, then onRelease (new index).
    void selectItem(int index, bool notify);
    int getSelectedIndex() const { return selectedIndex.load(); }
    int getItemCount() const { return itemCount.load(); }
    // GUI thread: pops the menu up at the node's top-left corner.
    void openMenu();
    MvString getCaption() const;
    MvDropDownMenu* getMenu() const { return menu_; }

    MvNodeCallback onPress = nullptr;
    MvNodeCallback onRelease = nullptr;
    std::atomic<int> itemCount{0};
    std::atomic<int> selectedIndex{-1};
    std::atomic<bool> captionDirty{false};

private:
    struct Style {
        bool transparent = false;
        bool dontShowCaption = false;
        float backColor[4] = {0, 0, 0, 1};
        float fontColor[4] = {0, 0, 0, 1};
        MvString fontName{"Arial"};
        float fontSize = 12;
        int fontAlign = -1;
        int fontStyle = -1;
        int fontOffsetX = 0;
        int fontOffsetY = 0;
    };
    static void chosen(void* user, int index);
    void paintCanvas(MvBitmapCanvas& canvas) override;

    MvDropDownMenu* menu_ = nullptr;
    Style style_;      // under textMutex
    MvString caption_; // under textMutex
};
