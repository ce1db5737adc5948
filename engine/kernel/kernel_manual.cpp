// The modules manual: an HTML page of every module the registry can create, made by
// asking a fresh instance of each, so that it always matches what is registered.
#include "engine/kernel/kernel.h"

#include "core/base/file.h"
#include "core/base/file_writer.h"
#include "core/object/objectstack.h"
#include "engine/system/typed_value.h"

#include <string>

namespace Oxel {

namespace {

// Module types from the first environment type to the last module type.
constexpr int first_type = 2;
// Both bounds are inclusive. A type in between that has no modules is skipped when the page is
// built.
constexpr int last_type = 27;

// Texts from modules (plug-ins among them) can hold markup: they are shown, never read
// as markup.
void escaped(std::string& out, const char* text) {
    // A null text adds nothing. An ampersand is escaped even where the text already spells an
    // entity, so the reader sees what the module wrote. Bytes outside ASCII pass through
    // unchanged.
    for (const char* p = text ? text : ""; *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *p;
        }
    }
}
void escaped(std::string& out, const x::string& text) { escaped(out, text.c_str()); }

// The module indices of a type, in the registry's order.
x::array<int> modules_of(const Linker& linker, int type) {
    x::array<int> indices;
    // -1 serves both as the start of the search and as its end mark; each index found is handed
    // back to get the next one.
    for (int i = linker.NextModule(type, -1); i != -1; i = linker.NextModule(type, i)) indices.push_back(i);
    return indices;
}

// Appends one module's heading, commands and parameters to the page. The anchor joins the type
// number and the module's position within that type, so the third module of type 5 is "5_2". The
// index links in WriteModulesManual are built from the same two numbers and must change together
// with it.
void write_entry(std::string& out, Object& module, int type, std::size_t n, ObjectStack& stack) {
    const std::string anchor = std::to_string(type) + "_" + std::to_string(n);
    out += "<table border=0 cellpadding=0 cellspacing=0 width=750><tr bgcolor=\"#AAAAAA\"><td>\n";
    out += "<h3><a name=" + anchor + ">";
    escaped(out, module.GetModuleName());
    out += "</a></h3>\n</td></tr></table>\n";

    const StringList commands = module.GetCommandNames(&stack);
    if (!commands.empty()) {
        out += "<ul>\n<h4><u>Commands</u></h4>\n";
        for (const x::string& c : commands) {
            out += "<ul>\n<u><i>";
            escaped(out, c);
            out += "</i></u>\n</ul>\n";
        }
        out += "</ul>\n";
    }

    const StringList parameters = module.GetParameterNames(&stack);
    if (!parameters.empty()) {
        out += "<ul>\n<h4><u>Parameters</u></h4>\n";
        x::any value;  // one holder for the module's parameters
        for (const x::string& p : parameters) {
            out += "<ul>\n<u><i>";
            escaped(out, p);
            out += "</i></u>";
            x::string type, text;
            // The order of the tests matters: the holder is shared, so after a failed read it may
            // still hold the previous parameter's value, which must not be shown as this one's
            // default. A parameter that fails either test is listed by name alone.
            if (module.GetParameter(p, value, &stack) && FormatTypedValue(value, type, text)) {
                out += " : ";
                escaped(out, type);
                out += " (default: ";
                escaped(out, text);
                out += ")";
            }
            const x::string help = module.GetParameterHelp(p, &stack);
            const ValueList choices = module.GetParameterChoices(p, &stack);
            // The box is opened only when it will have content, and closed under the same
            // condition.
            if (!help.empty() || !choices.empty()) {
                out += "<table border=0 cellpadding=0 cellspacing=0 width=640><tr><td>\n";
                if (!help.empty()) {
                    escaped(out, help);
                    out += "<br>\n";
                }
                if (!choices.empty()) {
                    out += "Possible Values: ";
                    for (const x::any& choice : choices) {
                        x::string choiceType, choiceText;
                        out += "<u>";
                        if (FormatTypedValue(choice, choiceType, choiceText)) escaped(out, choiceText);
                        out += "</u> ";
                    }
                }
                out += "</td></tr></table>\n";
            }
            out += "</ul>\n";
        }
        out += "</ul>\n";
    }
    out += "<br>\n";
}

}  // namespace

// Gathers the modules by type, builds the whole page in memory and writes it in one call at the
// end, whose result is returned.
bool Kernel::WriteModulesManual(const x::string& file) {
    const Linker& linker = GetLinker();
    x::array<int> types;
    x::array<x::array<int>> modules;
    for (int t = first_type; t <= last_type; ++t) {
        x::array<int> indices = modules_of(linker, t);
        if (indices.empty()) continue;
        // The two arrays grow together, so modules[i] always belongs to types[i]. With modules
        // only for types 2 and 4, types is {2, 4} and modules[1] holds those of type 4.
        types.push_back(t);
        modules.push_back(indices);
    }

    std::string out;
    out += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML>\n<HEAD>\n";
    // Module texts are copied byte for byte, so they show correctly only if they are UTF-8 as
    // declared here.
    out += "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">\n";
    out += "<META NAME=\"Author\" CONTENT=\"Quarimond\">\n";
    out += "<TITLE>Oxel Modules Manual</TITLE>\n</HEAD>\n<BODY>\n";
    out += "<table border=0 cellpadding=0 cellspacing=0 width=750><tr bgcolor=\"#AAAAAA\"><td>\n";
    out += "<h1>Oxel Modules Manual</h1>\n</td></tr></table>\n";

    // One fresh instance of each module gives both its index line and its entry.
    ObjectStack stack(this);
    // Both parts grow in the same pass and are joined afterwards, the index first; this way no
    // module has to be created twice.
    std::string index, sections;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::string t = std::to_string(types[i]);
        const x::string typeName = linker.GetTypeName(types[i]);
        // The bare type number links to the section's heading below; module anchors contain an
        // underscore, so the two kinds cannot clash.
        index += "<ul>\n<b><a href=#" + t + ">";
        escaped(index, typeName);
        index += " Modules</a></b>\n";
        sections += "<CENTER>\n<h1><a name=" + t + "></a>";
        escaped(sections, typeName);
        sections += " Modules</h1>\n</CENTER>\n<hr>\n";
        for (std::size_t n = 0; n < modules[i].size(); ++n) {
            Object* made = linker.NewObject(modules[i][n]);
            // When the registry returns no object, a plain Object takes its place, so the entry is
            // still written and the handle can be dereferenced. The handle owns the instance and
            // lets it go at the end of each turn.
            Handle module = Handle::owning(made ? made : new Object);
            index += "<ul><a href=#" + t + "_" + std::to_string(n) + ">";
            escaped(index, module->GetModuleName());
            index += "</a></ul>\n";
            write_entry(sections, *module, types[i], n, stack);
        }
        index += "</ul>\n";
    }
    out += index;
    out += "<hr>\n<br>\n";
    out += sections;
    out += "</BODY>\n</HTML>\n";
    return WriteWholeFile(file.c_str(), out.data(), out.size(), nullptr, &GetLog());
}

}  // namespace Oxel
