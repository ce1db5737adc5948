// "XML Modeller": loads and saves trees of engine objects in the XML object format
// (Modeller/XMLModeller/xml_object_format.h), as plain ".xml" files and as ".qzx"
// files, zip archives holding the text as their one entry. The kernel loads,
// merges and saves scenes, render settings, libraries and its own configuration
// through it; the user interface tells files apart by their Root with PeekRoot.
#pragma once

#include "core/kinds/io/modeller.h"

#include <atomic>
#include <ostream>

namespace Oxel {

class CXMLModeller : public Module<CXMLModeller, Modeller> {
public:
    static constexpr const char* module_name = "XML Modeller";
    // The kernel whose registry and log every instance uses.
    static bool SetModuleKernel(Kernel* kernel);

    CXMLModeller();
    CXMLModeller(const CXMLModeller& other);
    CXMLModeller& operator=(const CXMLModeller& other);

    // "Importing Scene" while a load runs; the read fraction of that load.
    float GetProgress(x::string* status) override;

    // Reads the file into the target's object, which must be of the Root's type (or
    // of its module when the Type names none). False, with nothing logged, when the
    // file cannot be opened or its root does not fit the target; with an "Error: "
    // line when the file is cut or damaged.
    bool Load(const x::string& file, const Handle& target) override;
    // Writes the object as the root of a new file, zip-compressed when the name
    // ends in ".qzx". The text goes to a temporary file beside the target, which
    // replaces the old file only when complete: a failed save keeps the old file.
    bool Save(const x::string& file, const Handle& object) override;
    // Names ending in ".xml" or ".qzx", in any letter case.
    bool CanLoad(const x::string& file) override;
    bool CanSave(const x::string& file) override;
    // "qzx", then "xml".
    StringList GetLoadExtensions() override;
    StringList GetSaveExtensions() override;
    // The Root's type code, 0 when there is none.
    int PeekType(const x::string& file) override;

    // Reads only the Root element: its Label, Name and type code (0 when its Type
    // names no type). False when the file cannot be read or has no Root.
    bool PeekRoot(const x::string& file, x::string& label, x::string& name, int& type);
    // The text a save of the object writes, recorded under the name given, into the
    // stream (a file's content without the file: what tells whether the object
    // changed since it was written).
    bool WriteText(std::ostream& out, const x::string& recorded_name, const Handle& object);

private:
    std::atomic<int> status_{0};  // 1 while a load runs
    // Written by the loading thread, read by the interface's timer without a lock.
    std::atomic<float> progress_{0};
};

}  // namespace Oxel
