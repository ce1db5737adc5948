// The records that tie the material editor's page controls to what they edit. Each
// page keeps an array of parameter rows and one of layered-channel sections; every
// control carries in its user data the position of its record, so a handler finds
// the object, the parameter and the sibling controls from the sender alone:
//   a row's controls, a section's header:  page + 65536 x record index
//   a layer row's dial, text and button:   page + 256 x layer index + 65536 x section index
// Records are only appended while a page is built, so a record's index is the count
// its array held before it. A page holds at most 256 layers per section and 65536
// records: beyond that the words would overlap, and the builders refuse more.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/kinds/appearance/texture.h"
#include "core/object/object.h"

#include <cstdint>

namespace FX {
class FXButton;
class FXDial;
class FXTextField;
class FXCheckButton;
class FXComboBox;
class FXSpinner;
class FXIcon;
class FXHorizontalFrame;
class FXComposite;
}  // namespace FX

// One row of a property sheet: the parameter `name` of `object`, and the controls
// that show it (null where the row's kind has none). The row owns only `icon`.
struct ParameterRow {
    Oxel::Handle object;
    x::string name;
    FX::FXButton* button = nullptr;
    FX::FXDial* dial = nullptr;
    FX::FXTextField* text = nullptr;
    FX::FXCheckButton* check = nullptr;
    FX::FXComboBox* combo = nullptr;
    FX::FXSpinner* spinner = nullptr;
    FX::FXIcon* icon = nullptr;
    x::rgb_triple hue{0, 0, 0};  // a colour row's last colour that was not black
};

// One layer of a section; all null for a layer of a kind the editor does not show,
// so that a record's index is always its layer's.
struct LayerRow {
    FX::FXDial* dial = nullptr;
    FX::FXTextField* text = nullptr;
    FX::FXButton* button = nullptr;
    FX::FXIcon* icon = nullptr;
};

// One layered texture channel shown on a page.
struct LayerSection {
    Oxel::Handle object;
    x::iconnector<Oxel::Texture> texture;
    x::string name;
    // When set, the section edits this bare template instead of the module's.
    x::iconnector<x::texture>* bareTexture = nullptr;
    x::array<LayerRow> layers;
    FX::FXButton* headerButton = nullptr;
    FX::FXHorizontalFrame* layerFrame = nullptr;
    FX::FXComposite* subPanel = nullptr;
};

constexpr std::uint32_t max_page_records = 65536;
constexpr std::uint32_t max_section_layers = 256;

constexpr std::uint32_t RecordUserData(std::uint32_t page, std::uint32_t index) { return page + 65536u * index; }
constexpr std::uint32_t LayerUserData(std::uint32_t page, std::uint32_t layer, std::uint32_t section) {
    return page + 256u * layer + 65536u * section;
}
constexpr std::uint32_t UserDataPage(std::uint32_t word) { return word & 0xFFu; }
constexpr std::uint32_t UserDataLayer(std::uint32_t word) { return (word >> 8) & 0xFFu; }
constexpr std::uint32_t UserDataIndex(std::uint32_t word) { return word >> 16; }

// Appends the record to its page's array and answers the user data its controls
// carry; false, nothing appended, once the page holds all the records a word can
// tell apart.
template <class Record>
bool AppendRecord(x::array<Record>& page_records, std::uint32_t page, const Record& record, std::uint32_t& userData) {
    if (page_records.size() >= max_page_records) return false;
    userData = RecordUserData(page, static_cast<std::uint32_t>(page_records.size()));
    page_records.push_back(record);
    return true;
}
// The same for a layer row of section `section` of the page.
bool AppendLayerRow(LayerSection& section, std::uint32_t page, std::uint32_t sectionIndex, const LayerRow& row,
                    std::uint32_t& userData);

namespace Oxel {
// The leaf of a parameter path: "./Folder/Name" gives "Name", "./Folder/" the empty
// string; a text that does not begin with "./" is given back unchanged.
x::string PathLeaf(const x::string& path);
// The channel a link's name stands for, its last folder: "./Diffuse/Null Texture"
// gives "Diffuse", "./Bump Mapping/Texture/Null Texture" "Texture"; a name without a
// folder gives its leaf.
x::string ChannelOfPath(const x::string& path);
}  // namespace Oxel
