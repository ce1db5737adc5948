// The XML object format: any tree of engine objects as line-oriented text that
// looks like XML. Scenes, render-settings presets, material libraries, kernel
// configurations and the crash-recovery file are each one such tree.
//
//   <!-- "FILE" -->
//   <Root Label="MODULE" Name="NAME" Type="TYPE">
//   <Object Identifier="CHILD NAME" Label="MODULE" Name="NAME" Type="TYPE">
//   ...the child's content...
//   </Object>
//   <Parameter Name="P" Type="Real" Value="0.5"/>
//   <Parameter Name="P" Type="Point3D List" Value="2">
//   <P xyz="0 0 0"/>
//   <P xyz="1 0 0"/>
//   </Parameter>
//   </Root>
//
// An object's content is its children, then its parameters. The reader is
// positional: it compares element words only and skips attribute names, equal
// signs and closing brackets by their length, so blanks and line breaks may vary
// but attributes may not be reordered. Objects are made through the registry from
// their Label (module name) and Type, attached to their parent by Identifier, and
// given their parameters through SetParameter with typed value texts.
//
// Texts are written between double quotes, or between single quotes when they
// hold a double quote, so that every value reads back. Bad input never stops a
// read silently: a file that ends inside its root, an entry count the file cannot
// hold, an unreadable number, a number that is not finite ("inf", "nan", "1e39",
// which no object could do anything with) or objects nested too deeply log an
// "Error: " line and fail the read.
#pragma once

#include "Modeller/XMLModeller/xml_input_stream.h"
#include "core/base/log.h"
#include "core/object/object.h"
#include "core/object/objectstack.h"
#include "engine/registry/linker.h"

#include <atomic>
#include <ostream>
#include <string_view>

namespace Oxel {

// What a read or a write works with besides its stream: the registry objects are
// made from, the log, and where a read puts its read fraction (may be null).
struct XMLContext {
    const Linker& linker;
    x::Log& log;
    std::atomic<float>* progress = nullptr;
    // The file read, for the messages that say where a fault stands (may be null).
    const char* file = nullptr;
};

// Deepest nesting of Object elements a read accepts.
constexpr unsigned xml_max_depth = 256;

// The quote a text is written between: '"', or '\'' when the text holds a '"';
// 0 when it holds both, and no quote can hold it.
char XMLQuoteFor(std::string_view text);

// The comment line, the Root line, the object's content and the closing line.
// False when the root's name holds both quote characters (nothing is written then).
bool WriteObjectFile(const XMLContext& context, std::ostream& out, const x::string& file_name, Object& root,
                     ObjectStack* stack);
// The children, then the parameters of the object. Always true; what cannot be
// written is left out with a warning.
bool WriteObjectContent(const XMLContext& context, std::ostream& out, Object& object, ObjectStack* stack);

// Reads lines up to the Root element word; with record_directory, the file name on
// a comment line goes to SetRecordedSceneDirectory. False when the input ends first.
bool ReadPrologue(XMLInputStream& in, bool record_directory);
// The Label, Name and Type of the Root element, after its word.
bool ReadRootAttributes(XMLInputStream& in, x::string& label, x::string& name, x::string& type);
// Reads elements into the object up to its closing element. False, with an
// "Error: " or "Warning: " line in the log, when the read cannot go on: see above,
// and a list parameter of no known kind.
bool ReadObjectContent(const XMLContext& context, XMLInputStream& in, Object& object, ObjectStack* stack,
                       unsigned depth = 0);
// Logs why a primitive came up short: the early end of the file, a damaged
// archive, an over-long text or an unreadable number. Answers false.
bool ReportShortRead(const XMLContext& context, const XMLInputStream& in);

}  // namespace Oxel
