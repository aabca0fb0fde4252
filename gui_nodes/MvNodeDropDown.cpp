/*
 * Each node gets its popup menu from a process-wide maker held in an atomic function pointer, the
 * toolkit-backed PopupMenu unless another maker is set, and owns that menu until it is destroyed.
 * Items go into the menu while itemCount counts them; a left release pops the menu up, and the
 * choice comes back through chosen into selectItem, which updates selection and caption and fires
 * the callbacks. Caption and style live under textMutex and are copied for painting, and draw
 * passes captionDirty on to drawOwnCanvas.
 */
#include "gui_nodes/MvNodeDropDown.h"

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
// The toolkit popup menu: items without command ids, not checkable; the chosen
// index goes to the node.
class PopupMenu : public MvDropDownMenu {
public:
    PopupMenu(MvSkinManager* manager, MvDrawNode* parent, int deck, int tag, MvDropDownChoice choice, void* user)
        : menu_(manager, parent, 1.0f, -1, deck, tag), choice_(choice), user_(user) {
        // The static selected gets this object back as user and forwards the index to the node's
        // choice function; the callback's third argument is ignored.
        menu_.setCallback(&PopupMenu::selected, this);
    }
    void addItem(const MvString& text) override { menu_.addItem(text, 0, false); }
    void clear() override { menu_.clear(); }
    MvString getItemText(int index) override {
        // Indices outside the menu's count give an empty string, as the MvDropDownMenu interface
        // states.
        if (index < 0 || index >= menu_.getCount()) return MvString();
        return menu_.getItemText(index);
    }
    void popup(float x, float y) override { menu_.popup(x, y); }

private:
    static void selected(void* user, int index, int) {
        auto* self = static_cast<PopupMenu*>(user);
        if (self->choice_) self->choice_(self->user_, index);
    }
    MvMenu menu_;
    MvDropDownChoice choice_;
    void* user_;
};

MvDropDownMenu* makePopupMenu(MvSkinManager* manager, MvDrawNode* parent, int deck, int tag,
                              MvDropDownChoice choice, void* user) {
    return new PopupMenu(manager, parent, deck, tag, choice, user);
}
constexpr MvDropDownMenuMaker kDefaultMaker = &makePopupMenu;

std::atomic<MvDropDownMenuMaker> g_menuMaker{kDefaultMaker};
}  // namespace

// Only nodes built after the call use the new maker; null puts back makePopupMenu, so the stored
// pointer is never null.
void setDropDownMenuMaker(MvDropDownMenuMaker maker) { g_menuMaker.store(maker ? maker : kDefaultMaker); }

MvNodeDropDown::MvNodeDropDown(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck,
                               int tag)
    : MvDrawNode(manager, parent, scale, nodeId, deck, tag) {
    // The maker is called once per node with chosen and this, so each choice from this menu lands
    // in this node's selectItem.
    menu_ = g_menuMaker.load()(manager, parent, deck, tag, &MvNodeDropDown::chosen, this);
    // A maker that made nothing: the toolkit's menu.
    if (!menu_) menu_ = makePopupMenu(manager, parent, deck, tag, &MvNodeDropDown::chosen, this);
    // Called with null, this runs only the base class step and returns, so the style keeps its
    // defaults until the skin supplies attributes; from the constructor the call resolves to this
    // class's version.
    loadAttributes(nullptr);
}

// The node owns its menu, whichever maker built it.
MvNodeDropDown::~MvNodeDropDown() { delete menu_; }

void MvNodeDropDown::chosen(void* user, int index) {
    if (auto* node = static_cast<MvNodeDropDown*>(user)) node->selectItem(index, true);
}

void MvNodeDropDown::loadAttributes(MvAttributeList* a) {
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    Style s;
    s.transparent = a->getBool("transparent", false);
    s.dontShowCaption = a->getBool("dontshowcaption", false);
    a->getColour("backcolor", s.backColor);
    a->getColour("fontcolor", s.fontColor);
    // Negative offsets are raised to 0.
    s.fontOffsetX = std::max(0, a->getInt("fontoffsetx", 0));
    s.fontOffsetY = std::max(0, a->getInt("fontoffsety", 0));
    s.fontName = a->getString("fontname", MvString("Arial"));
    s.fontSize = a->getFloat("fontsize", 12.0f);
    s.fontAlign = a->getAlignment("fontalign", -1);
    s.fontStyle = a->getFontStyle("fontstyle", -1);
    const MvString caption = a->getString("caption", MvString(""));
    {
        std::lock_guard<std::mutex> lock(textMutex);
        style_ = s;
        // An empty or missing caption attribute keeps the current caption, such as the text of a
        // selected item.
        if (!caption.isEmpty() && caption != caption_) caption_ = caption;
    }
    captionDirty.store(true);
}

void MvNodeDropDown::addItem(const MvString& text) {
    menu_->addItem(text);
    itemCount.fetch_add(1);
}

void MvNodeDropDown::clearItems() {
    menu_->clear();
    itemCount.store(0);
}

void MvNodeDropDown::selectItem(int index, bool notify) {
    // Example: with 3 items, index 3 or -1 returns before any callback. itemCount decides, not the
    // menu, so after clearItems every index is refused until items are added again.
    if (index < 0 || index >= itemCount.load()) return;
    // onPress sees the index before the change, -1 while nothing has been chosen yet.
    if (notify && onPress) onPress(selectedIndex.load(), tag, deck, this);
    selectedIndex.store(index);
    const MvString text = menu_->getItemText(index);
    {
        std::lock_guard<std::mutex> lock(textMutex);
        // Choosing an item whose text equals the caption leaves captionDirty untouched.
        if (text != caption_) {
            caption_ = text;
            captionDirty.store(true);
        }
    }
    if (notify && onRelease) onRelease(index, tag, deck, this);
}

MvString MvNodeDropDown::getCaption() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return caption_;
}

void MvNodeDropDown::openMenu() { menu_->popup(posx, posy); }

bool MvNodeDropDown::onEvent(int type, int, float, float, int button, int, int, int, int, int, int, int) {
    switch (type) {
    case mt_MOUSE_UP:
        // Only the left button's release opens the menu; the other mouse events are answered true
        // without doing anything.
        if (button == 0) openMenu();
        return true;
    case mt_MOUSE_DOWN:
    case mt_DOUBLE_CLICK:
    case mt_MOUSE_ENTER:
    case mt_MOUSE_LEAVE:
    case mt_MOUSE_MOVE:
        return true;
    default:
        return false;
    }
}

void MvNodeDropDown::paintCanvas(MvBitmapCanvas& c) {
    // Style and caption are copied only for a repaint: a steady pass allocates nothing.
    Style s;
    MvString caption;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        s = style_;
        caption = caption_;
    }
    if (!s.transparent) {
        c.setFillColor(s.backColor[0], s.backColor[1], s.backColor[2], s.backColor[3]);
        c.fillRect(0, 0, width, height, false);
    }
    c.setTextColor(s.fontColor[0], s.fontColor[1], s.fontColor[2], s.fontColor[3]);
    // The text box is the node shrunk by the offsets: offsets 4 and 2 in a 100 by 20 node leave 96
    // by 18.
    c.drawText(float(s.fontOffsetX), float(s.fontOffsetY), caption, s.fontName, s.fontSize, s.fontStyle, s.fontAlign,
               int(width - float(s.fontOffsetX)), int(height - float(s.fontOffsetY)));
}

void MvNodeDropDown::draw(double elapsedSeconds) {
    if (!isVisible()) return;
    MvTexture* skin = manager ? manager->getSkinImageTexture() : nullptr;
    if (!skin) return;
    bool hidden = false;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        hidden = style_.dontShowCaption;
    }
    // With dontshowcaption the canvas is not drawn at all, though selections still update the
    // caption.
    if (!hidden) drawOwnCanvas(captionDirty);
    MvDrawNode::draw(elapsedSeconds);
}
