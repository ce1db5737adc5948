/*
 * Turns a tree of engine objects into text and back. Writing goes depth first, an object's
 * children before its own parameters, with the whole recursion filling one Output buffer. Reading
 * runs on one XMLInputStream in a fixed order, ReadPrologue, ReadRootAttributes,
 * ReadObjectContent, because each takes up the input where the one before stopped.
 * ReadObjectContent and read_child then call each other, one level deeper for each nested object.
 * Within the content, damage in the text logs an error and travels up as false through every
 * level, while an unknown object or a parameter that cannot be set costs only a warning.
 */
#include "Modeller/XMLModeller/xml_object_format.h"

#include "core/base/number_text.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "core/object/value_range.h"
#include "engine/registry/process.h"
#include "engine/scene/material_swap.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/typed_value.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace Oxel {

namespace {

// --- list kinds ---

struct ListKind {
    // Compared with GetParameterType on writing; on reading it picks the array that receives the
    // entries.
    std::int32_t code;
    // Written as the Type attribute and compared exactly on reading, so changing one of these
    // names makes the files already saved stop with "Unknown type".
    const char* type_name;
    const char* entry_start;  // as written
    // The skips of the entry's start on reading: "<", the letter, the attribute
    // and "=" (the opening quote is skipped after them).
    const char* letter;
    const char* attribute;
    unsigned numbers;   // per entry
    // Counted without the blank between letter and attribute: <Pxyz="0 0 0"/> has 15 bytes. Too
    // large a value here would make read_list refuse valid files, as it divides the text size by
    // it.
    unsigned min_text;  // the shortest text an entry can have, in bytes
};

// In the order the reader tries the names.
const ListKind list_kinds[] = {
    {x::value_type::point3d_list, "Point3D List", "<P xyz=\"", "p", "xyz", 3, 15},
    {x::value_type::point2d_list, "Point2D List", "<P xy=\"", "p", "xy", 2, 12},
    {x::value_type::triangle_index_list, "Triangle Index List", "<F ijk=\"", "F", "ijk", 3, 15},
    {x::value_type::transform_list, "Transform List", "<T r=\"", "T", "r", 12, 31},
};

// Null tells write_content that a pointer parameter is not one of the lists; it is then left out
// without a warning.
const ListKind* list_kind_of_code(int code) {
    for (const ListKind& k : list_kinds)
        if (k.code == code) return &k;
    return nullptr;
}

// Null makes read_list give up the whole read, since without a kind the shape of the entries is
// not known.
const ListKind* list_kind_of_name(const x::string& name) {
    for (const ListKind& k : list_kinds)
        if (name == k.type_name) return &k;
    return nullptr;
}

// --- writing ---

void append_float(std::string& line, float value) {
    // write_float_text returns the end of what it wrote, so the two pointers form the range to
    // append and no terminating zero is needed.
    char text[16];
    line.append(text, x::write_float_text(text, value));
}

void append_unsigned(std::string& line, std::uint64_t value) { line += std::to_string(value); }

// The text between the quotes it can stand between.
void append_quoted(std::string& line, std::string_view text) {
    // Text holding both kinds of quote falls back to the double quote and would not read back
    // whole. Names, labels and values are therefore tested with XMLQuoteFor before they get here;
    // the file name in the leading comment is not, being only a hint.
    const char quote = XMLQuoteFor(text) ? XMLQuoteFor(text) : '"';
    line += quote;
    line += text;
    line += quote;
}

void append_attribute(std::string& line, const char* name, std::string_view text) {
    line += name;
    line += '=';
    append_quoted(line, text);
}

// The 3 x 4 matrix row by row: x, y and z components of the axes and the origin.
void append_transform(std::string& line, const x::transform& t) {
    // Identity axes with the origin (5, 6, 7) give "1 0 0 5 0 1 0 6 0 0 1 7": the origin supplies
    // every fourth number. read_list takes the numbers apart in the same order, so the two must
    // change together.
    const x::vec3* columns[4] = {&t.x_axis, &t.y_axis, &t.z_axis, &t.origin};
    bool first = true;
    for (int row = 0; row < 3; ++row) {
        for (const x::vec3* c : columns) {
            if (!first) line += ' ';
            first = false;
            append_float(line, (*c)[row]);
        }
    }
}

// Lines are gathered and handed to the stream in blocks.
class Output {
public:
    explicit Output(std::ostream& out) : out_(out) {}
    // Hands over the lines still gathered. The stream's state is complete only after this, so a
    // caller tests it once the writing function has returned.
    ~Output() { flush(); }
    // The same string for the life of the Output: a flush empties it but does not replace it, so a
    // reference taken before a nested write_content stays good after it.
    std::string& line() { return text_; }
    void end_line() {
        text_ += '\n';
        // Tested only at line ends, so a block can pass 65536 bytes by the rest of its last line,
        // and a line is never split between two blocks.
        if (text_.size() >= 1 << 16) flush();
    }
    void flush() {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    // Not owned; the stream has to outlive this object, whose destructor still writes to it.
    std::ostream& out_;
    std::string text_;
};

void warn_not_serialized(const XMLContext& context, const x::string& name, Object& object) {
    context.log.write("Warning: Could not serialize parameter ").write(name.c_str()).write(" of object ");
    context.log.write(object.GetName().c_str()).write("\n");
}

// One list parameter: start line, entry lines, closing line.
void write_list(Output& out, const x::string& name, const ListKind& kind, const void* list) {
    // A null list is written like an empty one, with the count 0 and no entry lines. The count
    // stands in the start line, so it has to be known before the first entry.
    std::size_t count = 0;
    switch (kind.code) {
    case x::value_type::point2d_list: count = list ? static_cast<const x::array<x::vec2>*>(list)->size() : 0; break;
    case x::value_type::point3d_list: count = list ? static_cast<const x::array<x::vec3>*>(list)->size() : 0; break;
    // Seven indices give 7 / 3 = 2 entries, and the seventh is dropped.
    case x::value_type::triangle_index_list:
        // Whole triples only: one or two indices left over are not written.
        count = list ? static_cast<const x::array<std::uint32_t>*>(list)->size() / 3 : 0;
        break;
    default: count = list ? static_cast<const x::array<x::transform>*>(list)->size() : 0; break;
    }
    std::string& line = out.line();
    line += "<Parameter ";
    append_attribute(line, "Name", name.view());
    line += ' ';
    append_attribute(line, "Type", kind.type_name);
    line += " Value=\"";
    append_unsigned(line, count);
    line += "\">";
    out.end_line();
    for (std::size_t i = 0; i < count; ++i) {
        line += kind.entry_start;
        switch (kind.code) {
        case x::value_type::point2d_list: {
            const x::vec2& p = (*static_cast<const x::array<x::vec2>*>(list))[i];
            append_float(line, p.x);
            line += ' ';
            append_float(line, p.y);
            break;
        }
        case x::value_type::point3d_list: {
            const x::vec3& p = (*static_cast<const x::array<x::vec3>*>(list))[i];
            append_float(line, p.x);
            line += ' ';
            append_float(line, p.y);
            line += ' ';
            append_float(line, p.z);
            break;
        }
        case x::value_type::triangle_index_list: {
            // Entry i starts at index 3 * i, so the second triangle takes the indices 3, 4 and 5.
            // The count was rounded down to whole triples, which keeps f[2] inside the array.
            const std::uint32_t* f = static_cast<const x::array<std::uint32_t>*>(list)->data() + 3 * i;
            append_unsigned(line, f[0]);
            line += ' ';
            append_unsigned(line, f[1]);
            line += ' ';
            append_unsigned(line, f[2]);
            break;
        }
        default: append_transform(line, (*static_cast<const x::array<x::transform>*>(list))[i]); break;
        }
        line += "\"/>";
        out.end_line();
    }
    line += "</Parameter>";
    out.end_line();
}

// Children come before parameters, so on reading an object already has its children when its own
// parameters are set. Whatever cannot be written is left out and the walk goes on; nothing is
// reported to the caller.
void write_content(const XMLContext& context, Output& out, Object& object, ObjectStack* stack) {
    // A model lent a stand-in material for a render (a clay preview) is written
    // with its own.
    const Handle* own_material = OwnMaterialDuringSwap(object);
    const unsigned count = object.GetChildCount();
    for (unsigned i = 0; i < count; ++i) {
        // A child kept in a slot is read there, without a reference of its own: a
        // save beside a render must not count references the render counts.
        Handle held;
        const Handle* slot = own_material && i == Model::slot_material ? own_material : object.GetChildSlotConst(i);
        if (!slot) {
            held = object.GetChild(i);
            slot = &held;
        }
        const Handle& child = *slot;
        // Empty slots leave no trace in the file. The reader finds a child's place by its
        // Identifier and not by its position, so gaps do no harm.
        if (child.empty()) continue;
        // While a material is swapped, the identifier comes from the model's own material, so that
        // it agrees with the object written below it.
        const x::string identifier = own_material && i == Model::slot_material
                                         ? child->GetName()
                                         : object.GetChildName(static_cast<unsigned>(i));
        const x::string label = child->GetModuleName();
        // An object without a name reference gets an empty Name attribute; the attribute itself
        // must be there, because the reader expects all four in order.
        const x::string* own_name = child->GetNameRef();
        const x::string name = own_name ? *own_name : x::string();
        const x::string type = context.linker.GetTypeName(child->GetModuleType());
        if (!XMLQuoteFor(identifier.view()) || !XMLQuoteFor(label.view()) || !XMLQuoteFor(name.view())) {
            // No quote can hold the text: the child is left out rather than misread.
            context.log.write("Warning: Could not serialize object ").write(child->GetName().c_str());
            context.log.write(" of object ").write(object.GetName().c_str()).write("\n");
            continue;
        }
        std::string& line = out.line();
        line += "<Object ";
        append_attribute(line, "Identifier", identifier.view());
        line += ' ';
        append_attribute(line, "Label", label.view());
        line += ' ';
        append_attribute(line, "Name", name.view());
        line += ' ';
        append_attribute(line, "Type", type.view());
        line += '>';
        out.end_line();
        // The object, not its slot: writing it may move the slots of its parent.
        Object& child_object = *child;
        write_content(context, out, child_object, stack);
        line += "</Object>";
        out.end_line();
    }

    // The names are asked for after the children are written, and a parameter whose value cannot
    // be fetched is passed over silently.
    const StringList names = object.GetParameterNames(stack);
    for (const x::string& name : names) {
        x::any value;
        if (!object.GetParameter(name, value, stack)) continue;
        // A pointer value does not say what it points to; the parameter's declared type does, and
        // write_list casts the pointer on the strength of it.
        if (value.get_type() == x::value_type::pointer) {
            const ListKind* kind = list_kind_of_code(object.GetParameterType(name, stack));
            if (!kind) continue;
            if (!XMLQuoteFor(name.view())) {
                warn_not_serialized(context, name, object);
                continue;
            }
            write_list(out, name, *kind, value.get_pointer());
            continue;
        }
        x::string type, text;
        // FormatTypedValue has to run first, as it fills the text that the quote test then looks
        // at.
        if (!FormatTypedValue(value, type, text) || !XMLQuoteFor(text.view()) || !XMLQuoteFor(name.view())) {
            warn_not_serialized(context, name, object);
            continue;
        }
        std::string& line = out.line();
        line += "<Parameter ";
        append_attribute(line, "Name", name.view());
        line += ' ';
        append_attribute(line, "Type", type.view());
        line += ' ';
        append_attribute(line, "Value", text.view());
        line += "/>";
        out.end_line();
    }
}

// --- reading ---

bool begins_with(const x::string& s, const char* prefix) { return x::begins_with(s.view(), prefix); }

void store_progress(const XMLContext& context, XMLInputStream& in) {
    // Relaxed order is enough for a number that is only shown; no other data is handed over with
    // it. The pointer is null when nobody follows the progress, as in a save.
    if (context.progress) context.progress->store(in.GetReadFraction(), std::memory_order_relaxed);
}

void warn_not_set(const XMLContext& context, const x::string& name, Object& object) {
    context.log.write("Warning: Can not set parameter ").write(name.c_str()).write(" of object ");
    context.log.write(object.GetName().c_str()).write("\n");
}

// "Error: Not a finite number in "FILE": "TEXT" for parameter N of object O", the
// text cut after 80 characters (a matrix may be long). Answers false.
bool refuse_not_finite(const XMLContext& context, const x::string& name, Object& object, std::string_view text) {
    x::Log& log = context.log;
    log.write("Error: Not a finite number");
    if (context.file) log.write(" in \"").write(context.file).write("\"");
    std::string shown(text.substr(0, 80));
    if (text.size() > 80) shown += "...";
    log.write(": \"").write(shown.c_str()).write("\" for parameter ").write(name.c_str()).write(" of object ");
    log.write(object.GetName().c_str()).write("\n");
    return false;
}

// Attributes: for each name, its skip, the "=" skip and the token.
template <std::size_t N>
bool read_attributes(XMLInputStream& in, const char* const (&names)[N], x::string* (&values)[N]) {
    // The attributes must come in exactly the order of the names; one that is missing, added or
    // moved ends the read. Values read before the failure stay filled in. Both arrays share N, so
    // a differing length does not compile.
    for (std::size_t i = 0; i < N; ++i)
        if (!in.Skip(names[i]) || !in.Skip("=") || !in.ReadToken(*values[i])) return false;
    return true;
}

// A count as the writer gives it: decimal digits only.
bool parse_count(const x::string& text, std::uint64_t& count) {
    std::string_view t = text.view();
    // Ten digits at most, so the largest count is 9999999999 and the sum below cannot overflow 64
    // bits. Signs, blanks and an empty text are refused, and the caller's count is then left as it
    // was.
    if (t.empty() || t.size() > 10) return false;
    std::uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    count = n;
    return true;
}

// The entries of a list; the list grows as they arrive.
template <class T, class ReadEntry>
bool read_entries(const XMLContext& context, XMLInputStream& in, const ListKind& kind, std::uint64_t count,
                  x::array<T>& list, ReadEntry&& read_entry) {
    // Exactly the announced number of entries is read; on false the list keeps those that arrived
    // before. Progress is stored after every 1024th entry, so a list of 3000 stores it twice here.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!in.Skip("<") || !in.Skip(kind.letter) || !in.Skip(kind.attribute) || !in.Skip("=") || !in.Skip("\"")) return false;
        if (!read_entry(list)) return false;
        if (!in.Skip("\"") || !in.Skip("/") || !in.Skip(">")) return false;
        // The fraction is asked for now and then: for a plain file it costs a call
        // into the system.
        if ((i & 1023) == 1023) store_progress(context, in);
    }
    return true;
}

// Starts behind the opening tag of the parameter and reads through its closing tag. All entries
// are gathered first, so a list that is cut or holds a bad number never reaches the object.
bool read_list(const XMLContext& context, XMLInputStream& in, Object& object, ObjectStack* stack,
               const x::string& name, const x::string& type, const x::string& count_text) {
    const ListKind* kind = list_kind_of_name(type);
    if (!kind) {
        context.log.write("Warning: Unknown type \"").write(type.c_str()).write("\" of parameter \"");
        context.log.write(name.c_str()).write("\"\n");
        return false;
    }
    // In a text of at most 1500 bytes a Point3D List can have 1500 / 15 = 100 entries, so a Value
    // of "101" is refused.
    std::uint64_t count = 0;
    // Refused before anything is read: a count that is not a number, or more
    // entries than the text can hold.
    if (!parse_count(count_text, count) || count > in.GetTextSizeBound() / kind->min_text) {
        context.log.write("Error: Invalid entry count \"").write(count_text.c_str()).write("\" of parameter \"");
        context.log.write(name.c_str()).write("\"\n");
        return false;
    }
    // read_entries answers only true or false. These two carry out the reason when a number was
    // read well but is infinite or not a number, and which one it was.
    bool not_finite = false;
    float refused = 0;
    auto floats = [&](float* v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (!in.ReadFloat(v[i])) return false;
            if (!std::isfinite(v[i])) {
                refused = v[i];
                // Sets the flag and returns false in one step, which stops read_entries.
                return !(not_finite = true);
            }
        }
        return true;
    };
    bool ok = false;
    // Only the array of the list's kind is filled. The pointer given to SetParameter leads to one
    // of these locals and is valid only until this function returns.
    x::array<x::vec2> points2;
    x::array<x::vec3> points3;
    x::array<std::uint32_t> indices;
    x::array<x::transform> frames;
    void* list = nullptr;
    switch (kind->code) {
    case x::value_type::point2d_list:
        ok = read_entries(context, in, *kind, count, points2, [&](x::array<x::vec2>& l) {
            float v[2];
            if (!floats(v, 2)) return false;
            l.push_back(x::vec2(v[0], v[1]));
            return true;
        });
        list = &points2;
        break;
    case x::value_type::point3d_list:
        ok = read_entries(context, in, *kind, count, points3, [&](x::array<x::vec3>& l) {
            float v[3];
            if (!floats(v, 3)) return false;
            l.push_back(x::vec3(v[0], v[1], v[2]));
            return true;
        });
        list = &points3;
        break;
    case x::value_type::triangle_index_list:
        ok = read_entries(context, in, *kind, count, indices, [&](x::array<std::uint32_t>& l) {
            std::uint32_t f[3];
            for (std::uint32_t& index : f)
                if (!in.ReadUnsigned(index)) return false;
            for (std::uint32_t index : f) l.push_back(index);
            return true;
        });
        list = &indices;
        break;
    default:
        ok = read_entries(context, in, *kind, count, frames, [&](x::array<x::transform>& l) {
            float v[12];
            if (!floats(v, 12)) return false;
            x::transform t;
            x::vec3* columns[4] = {&t.x_axis, &t.y_axis, &t.z_axis, &t.origin};
            // Number row * 4 + c belongs to column c: v[7] is row 1, column 3, the y of the
            // origin.
            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 4; ++c) (*columns[c])[row] = v[row * 4 + c];
            // The text holds twelve numbers and no kind, so the frame is marked as general
            // whatever its values are.
            t.kind = x::transform::general;
            l.push_back(t);
            return true;
        });
        list = &frames;
        break;
    }
    // Has to be tested before ok, which is false in this case too; otherwise the message would
    // blame the file for ending early.
    if (not_finite) {
        char text[16];
        return refuse_not_finite(context, name, object, std::string_view(text, x::write_float_text(text, refused) - text));
    }
    if (!ok) return ReportShortRead(context, in);
    store_progress(context, in);
    // A refused list is only a warning, since its entries are already consumed and the input
    // stands at the closing tag.
    if (!object.SetParameter(name, x::any::pointer(list), stack)) warn_not_set(context, name, object);
    if (!in.Skip("<") || !in.Skip("/") || !in.Skip("Parameter") || !in.Skip(">")) return ReportShortRead(context, in);
    return true;
}

bool read_parameter(const XMLContext& context, XMLInputStream& in, Object& object, ObjectStack* stack) {
    x::string name, type, text;
    const char* const keys[] = {"Name", "Type", "Value"};
    x::string* values[] = {&name, &type, &text};
    char c = 0;
    if (!read_attributes(in, keys, values) || !in.ReadChar(c)) return ReportShortRead(context, in);
    // The character after the attributes decides: with "/" the Value is the value itself,
    // otherwise a list follows and Value is its entry count.
    if (c != '/') return read_list(context, in, object, stack, name, type, text);
    if (!in.Skip(">")) return ReportShortRead(context, in);
    // Tested on the text before parsing, so a number that is not finite ends the load and never
    // reaches the object.
    if (HoldsNonFiniteNumber(type, text)) return refuse_not_finite(context, name, object, text.view());
    x::any value;
    // Taken before the set, so that the two counts can be compared. If SetParameter fails and this
    // thread's count has grown meanwhile, no warning is added here; a text that cannot be parsed
    // is always warned about.
    const unsigned long refused = RefusalsOnThisThread();
    if (!ParseTypedValue(type, text, value) ||
        (!object.SetParameter(name, value, stack) && RefusalsOnThisThread() == refused))
        warn_not_set(context, name, object);
    return true;
}

bool read_child(const XMLContext& context, XMLInputStream& in, Object& parent, ObjectStack* stack, unsigned depth) {
    x::string identifier, label, name, type;
    const char* const keys[] = {"Identifier", "Label", "Name", "Type"};
    x::string* values[] = {&identifier, &label, &name, &type};
    if (!read_attributes(in, keys, values) || !in.Skip(">")) return ReportShortRead(context, in);
    // Reading recurses once per level, so the limit also bounds the use of the call stack. It is
    // tested before an object is made.
    if (depth >= xml_max_depth) {
        context.log.write("Error: Objects nested deeper than ").write(static_cast<int>(xml_max_depth));
        context.log.write(" levels\n");
        return false;
    }
    Object* made = nullptr;
    // Type code 0, no module for the label and type, and a null from NewObject all lead to the
    // placeholder below.
    if (const int code = context.linker.GetTypeCode(type)) {
        const int index = context.linker.FindModule(label, code);
        if (index != Linker::none) made = context.linker.NewObject(index);
    }
    const bool placeholder = made == nullptr;
    if (placeholder) {
        // Its content is read and dropped, so that the rest of the file still fits.
        context.log.write("Warning: Unknown object \"").write(label.c_str()).write("\" of type \"");
        context.log.write(type.c_str()).write("\"\n");
        made = new Object;
    }
    made->SetName(name);
    Handle child = Handle::owning(made);
    // The child is named and attached before its content is read, and updated only when the
    // content is complete. If the read fails halfway, the parent keeps the child with what it has
    // received so far.
    if (!placeholder) parent.SetChild(identifier, child, type_any);
    if (!ReadObjectContent(context, in, *child, stack, depth + 1)) return false;
    if (!placeholder) child->Update();
    return true;
}

}  // namespace

// Nothing is escaped in this format, so the choice of quote is the only protection: plain or empty
// text gets the double quote, 5" pipe the single one, and text with both kinds gets 0, meaning it
// cannot be written.
char XMLQuoteFor(std::string_view text) {
    const bool doubles = text.find('"') != std::string_view::npos;
    if (!doubles) return '"';
    return text.find('\'') == std::string_view::npos ? '\'' : 0;
}

bool WriteObjectFile(const XMLContext& context, std::ostream& out, const x::string& file_name, Object& root,
                     ObjectStack* stack) {
    // Held until the function returns, so it covers the whole walk in which write_content asks for
    // swapped materials.
    auto swaps = HoldMaterialSwaps();
    const x::string label = root.GetModuleName();
    const x::string* own_name = root.GetNameRef();
    const x::string name = own_name ? *own_name : x::string();
    // Tested before anything is put out, so false leaves the stream untouched. A child with such a
    // name is merely skipped, but without its root there is no file.
    if (!XMLQuoteFor(name.view()) || !XMLQuoteFor(label.view())) return false;
    Output o(out);
    std::string& line = o.line();
    // The file name is only a hint for finding bitmaps again: written as it is.
    line += "<!-- ";
    append_quoted(line, file_name.view());
    line += " -->";
    o.end_line();
    line += "<Root ";
    append_attribute(line, "Label", label.view());
    line += ' ';
    append_attribute(line, "Name", name.view());
    line += ' ';
    append_attribute(line, "Type", context.linker.GetTypeName(root.GetModuleType()).view());
    line += '>';
    o.end_line();
    write_content(context, o, root, stack);
    line += "</Root>";
    o.end_line();
    return true;
}

// Writes neither the file name comment nor a Root element, only the lines between. True does not
// mean that the stream took them; its state has to be checked by the caller.
bool WriteObjectContent(const XMLContext& context, std::ostream& out, Object& object, ObjectStack* stack) {
    auto swaps = HoldMaterialSwaps();
    Output o(out);
    write_content(context, o, object, stack);
    return true;
}

// On true the word Root is consumed and its attributes come next, which is where
// ReadRootAttributes has to begin. Other lines before it are dropped whole, so Root must start on
// a line of its own.
bool ReadPrologue(XMLInputStream& in, bool record_directory) {
    x::string word;
    while (in.Good()) {
        if (!in.Skip("<") || !in.ReadToken(word)) return false;
        if (record_directory && begins_with(word, "!--")) {
            x::string file;
            // The first token after "!--" is taken as the recorded file name. PeekRoot passes
            // false for record_directory, so a mere look at a file leaves the recorded directory
            // alone.
            if (in.ReadToken(file)) SetRecordedSceneDirectory(file);
            in.SkipLine();
            continue;
        }
        if (word == "Root") return true;
        in.SkipLine();
    }
    return false;
}

bool ReadRootAttributes(XMLInputStream& in, x::string& label, x::string& name, x::string& type) {
    const char* const keys[] = {"Label", "Name", "Type"};
    x::string* values[] = {&label, &name, &type};
    return read_attributes(in, keys, values) && in.Skip(">");
}

bool ReadObjectContent(const XMLContext& context, XMLInputStream& in, Object& object, ObjectStack* stack,
                       unsigned depth) {
    // Lives until the content is read, whichever return ends it; each nested object gets its own
    // in the recursion.
    const SceneReading reading(object);
    x::string word;
    for (;;) {
        // The input ending before the object's closing element is a cut file.
        if (!in.Skip("<") || !in.ReadToken(word)) return ReportShortRead(context, in);
        if (begins_with(word, "!")) {
            in.SkipLine();
        } else if (begins_with(word, "/")) {
            // The closing tag may arrive as "/Object>", as "/Object" followed by ">", or with the
            // slash as a token of its own. The name is not compared, so any closing tag ends the
            // current object.
            if (word == "/" && !in.ReadToken(word)) return ReportShortRead(context, in);
            if (!x::ends_with(word.view(), ">") && !in.Skip(">")) return ReportShortRead(context, in);
            return true;
        } else if (word == "Parameter") {
            if (!read_parameter(context, in, object, stack)) return false;
        } else if (word == "Object") {
            if (!read_child(context, in, object, stack, depth)) return false;
        }
        store_progress(context, in);
    }
}

// The order matters, as the early end is only what remains when the stream gives no more exact
// reason. It always returns false, so a reader can log and give up in one statement.
bool ReportShortRead(const XMLContext& context, const XMLInputStream& in) {
    x::Log& log = context.log;
    if (in.TokenTooLong())
        log.write("Error: Text longer than ").write(static_cast<unsigned>(XMLInputStream::max_token)).write(" bytes encountered\n");
    else if (in.Damaged())
        log.write("Error: Damaged compressed file\n");
    else if (in.Failed())
        log.write("Error: Unreadable number encountered\n");
    else
        log.write("Error: Early end of file encountered.\n");
    return false;
}

}  // namespace Oxel
