// The pointer picking that every context menu starts with, over a tree and an icon
// list in each selection mode with the pointer moved through the X server; and the
// value-entry dialog in its two forms, answered with keys as a person types them.
#include "Interface/widgets/enter_value.h"
#include "Interface/widgets/pointer_picking.h"
#include "gui_input.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Counts every message a list sends to its target.
class MessageCounter : public FX::FXObject {
public:
    long handle(FX::FXObject*, FX::FXSelector, void*) override {
        ++count;
        return 1;
    }
    int count = 0;
};

struct Lists {
    std::unique_ptr<FX::FXMainWindow> top;
    FX::FXTreeList* tree = nullptr;
    FX::FXIconList* list = nullptr;
    std::vector<FX::FXTreeItem*> treeItems;
    std::vector<int> treeY, listY;
};

// Four items in each list, which sit side by side in a window of their own.
Lists make_lists(FX::FXuint treeMode, FX::FXuint listMode, MessageCounter& target) {
    Lists l;
    l.top.reset(new FX::FXMainWindow(application(), "picking", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 420, 300));
    auto* frame = new FX::FXHorizontalFrame(l.top.get(), FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    l.tree = new FX::FXTreeList(frame, &target, 1, treeMode | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_Y, 0, 0, 200, 0);
    l.list = new FX::FXIconList(frame, &target, 2,
                                listMode | FX::ICONLIST_DETAILED | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_Y, 0, 0, 200,
                                0);
    l.list->appendHeader("Item", nullptr, 150);
    for (int i = 0; i < 4; ++i) {
        const FX::FXString label = FX::FXStringFormat("item %d", i);
        l.treeItems.push_back(l.tree->appendItem(nullptr, label));
        l.list->appendItem(label);
    }
    l.top->create();
    l.top->show(FX::PLACEMENT_SCREEN);
    settle();
    for (int i = 0; i < 4; ++i) {
        l.treeY.push_back(gui_input::row_y(l.tree, 20, [&](int x, int y) { return l.tree->getItemAt(x, y) == l.treeItems[std::size_t(i)]; }));
        l.listY.push_back(gui_input::row_y(l.list, 20, [&](int x, int y) { return l.list->getItemAt(x, y) == i; }));
    }
    return l;
}

}  // namespace

// A right press over an unselected item selects it alone; over an item of a
// selection of several it keeps them all and makes that item current; over no
// item it clears the selection but in browse mode; no message reaches the target.
TEST(GuiPointerPicking, TreeAndIconListInEverySelectionMode) {
    NEED_DISPLAY();
    const struct {
        const char* name;
        FX::FXuint tree, list;
        bool several, browse;
    } modes[] = {
        {"single", FX::TREELIST_SINGLESELECT, FX::ICONLIST_SINGLESELECT, false, false},
        {"browse", FX::TREELIST_BROWSESELECT, FX::ICONLIST_BROWSESELECT, false, true},
        {"extended", FX::TREELIST_EXTENDEDSELECT, FX::ICONLIST_EXTENDEDSELECT, true, false},
        {"multiple", FX::TREELIST_MULTIPLESELECT, FX::ICONLIST_MULTIPLESELECT, true, false},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        MessageCounter target;
        Lists l = make_lists(mode.tree, mode.list, target);
        for (int i = 0; i < 4; ++i) {
            ASSERT_GE(l.treeY[std::size_t(i)], 0);
            ASSERT_GE(l.listY[std::size_t(i)], 0);
        }
        auto tree_selected = [&] {
            std::string s;
            for (FX::FXTreeItem* item : l.treeItems) s += item->isSelected() ? '1' : '0';
            return s;
        };
        auto list_selected = [&] {
            std::string s;
            for (int i = 0; i < 4; ++i) s += l.list->isItemSelected(i) ? '1' : '0';
            return s;
        };
        // Item 1 selected first (and 3 with it where several may be).
        l.tree->selectItem(l.treeItems[1], false);
        l.list->selectItem(1, false);
        if (mode.several) {
            l.tree->selectItem(l.treeItems[3], false);
            l.list->selectItem(3, false);
        }
        const std::string before = mode.several ? "0101" : "0100";

        // Each pick alone: the messages its calls send reach the target at once.
        auto pick_tree = [&] {
            settle();
            target.count = 0;
            FX::FXTreeItem* item = PickTreeItemUnderPointer(l.tree);
            EXPECT_EQ(target.count, 0) << "the tree told its target";
            return item;
        };
        auto pick_list = [&] {
            settle();
            target.count = 0;
            FX::FXIconItem* item = PickIconListItemUnderPointer(l.list);
            EXPECT_EQ(target.count, 0) << "the icon list told its target";
            return item;
        };

        // Over item 3: kept when it is selected, else it alone.
        gui_input::point_at(l.tree, 30, l.treeY[3] + 2);
        EXPECT_EQ(pick_tree(), l.treeItems[3]);
        EXPECT_EQ(l.tree->getCurrentItem(), l.treeItems[3]);
        EXPECT_EQ(tree_selected(), mode.several ? before : "0001");
        gui_input::point_at(l.list, 30, l.listY[3] + 2);
        EXPECT_EQ(pick_list(), l.list->getItem(3));
        EXPECT_EQ(l.list->getCurrentItem(), 3);
        EXPECT_EQ(list_selected(), mode.several ? before : "0001");

        // Over the unselected item 0: it alone.
        gui_input::point_at(l.tree, 30, l.treeY[0] + 2);
        EXPECT_EQ(pick_tree(), l.treeItems[0]);
        EXPECT_EQ(tree_selected(), "1000");
        gui_input::point_at(l.list, 30, l.listY[0] + 2);
        EXPECT_EQ(pick_list(), l.list->getItem(0));
        EXPECT_EQ(list_selected(), "1000");

        // Below the last item: nothing, and no selection but in browse mode.
        gui_input::point_at(l.tree, 30, l.tree->getHeight() - 5);
        EXPECT_EQ(pick_tree(), nullptr);
        EXPECT_EQ(tree_selected(), mode.browse ? "1000" : "0000");
        gui_input::point_at(l.list, 30, l.list->getHeight() - 5);
        EXPECT_EQ(pick_list(), nullptr);
        EXPECT_EQ(list_selected(), mode.browse ? "1000" : "0000");
    }
}

// "Enter Value": the parameter's name above the field holding the value; typed
// text and Return accept it. "Enter Name": the field alone; Escape cancels; no
// name gives an empty label and no text an empty field.
TEST(GuiEnterValue, ReturnAcceptsTheTypedTextEscapeCancels) {
    NEED_DISPLAY();
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    owner.show(FX::PLACEMENT_SCREEN);
    {
        dEnterValue dialog(&owner, "Width", "320");
        EXPECT_STREQ(dialog.getTitle().text(), "Enter Value");
        ModalSteps steps({[&](FX::FXWindow* w) {
            EXPECT_EQ(gui_input::texts_of(w), "Name|Width|Value|Ok|Cancel");
            EXPECT_STREQ(dialog.valueField->getText().text(), "320");
            gui_input::key(w, XK_a, ControlMask);  // the whole text, replaced by what is typed
            gui_input::type(w, "64 x");
            gui_input::key(w, XK_Return);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_STREQ(dialog.GetValue().text(), "64 x");
        EXPECT_EQ(steps.unexpected, 0);
    }
    {
        dEnterValue dialog(&owner, "Light #4");
        EXPECT_STREQ(dialog.getTitle().text(), "Enter Name");
        EXPECT_EQ(dialog.parameterLabel, nullptr);
        EXPECT_EQ(dialog.valueLabel, nullptr);
        ModalSteps steps({[&](FX::FXWindow* w) {
            EXPECT_EQ(gui_input::texts_of(w), "Name|Ok|Cancel");
            gui_input::type(w, "Lamp");
            gui_input::key(w, XK_Escape);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 0u);
        EXPECT_EQ(steps.unexpected, 0);
    }
    {
        // A name typed at once replaces the one shown: a layer "#1" renamed reads
        // "Glass Coat", not "#1Glass Coat".
        dEnterValue dialog(&owner, "#1");
        ModalSteps steps({[&](FX::FXWindow* w) {
            gui_input::type(w, "Glass Coat");
            gui_input::key(w, XK_Return);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_STREQ(dialog.GetValue().text(), "Glass Coat");
        EXPECT_EQ(steps.unexpected, 0);
    }
    {
        dEnterValue value(&owner, nullptr, nullptr);
        EXPECT_STREQ(value.parameterLabel->getText().text(), "");
        EXPECT_STREQ(value.GetValue().text(), "");
        dEnterValue name(&owner, nullptr);
        EXPECT_STREQ(name.GetValue().text(), "");
    }
}
