#include "engine/startup/script.h"

#include "core/base/file.h"
#include "core/object/objectstack.h"
#include "core/base/token.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/system/typed_value.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace Oxel {

ShellHookFunction ShellHook = nullptr;

namespace {

// One script file held in memory: its text and the read position.
struct ScriptText {
    std::istringstream in;
    std::string source;  // the text `in` reads, for line numbers

    // The token that ended at the read position was ended by a line feed.
    bool ended_by_line_feed() {
        if (!in.good()) return false;
        std::streampos at = in.tellg();
        if (at <= 0 || static_cast<std::size_t>(at) > source.size()) return false;
        return source[static_cast<std::size_t>(at) - 1] == '\n';
    }
    void skip_line() {
        char c;
        while (in.get(c) && c != '\n') {
        }
    }
    // The number of the line the read position stands on, from 1 (counted on from
    // the last call: the position only moves on).
    unsigned line() {
        const std::string& text = source;
        const std::streampos at = in.good() ? in.tellg() : std::streampos(-1);
        const std::size_t end = at < 0 ? text.size() : std::min(text.size(), static_cast<std::size_t>(at));
        if (end > counted_) {
            lines_ += static_cast<unsigned>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_),
                                                       text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
            counted_ = end;
        }
        return lines_;
    }

private:
    std::size_t counted_ = 0;
    unsigned lines_ = 1;
};

x::string lower_case(const x::string& word) {
    x::string lower(word.c_str());
    for (std::size_t i = 0; i < lower.length(); ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<char>(lower[i] - 'A' + 'a');
    return lower;
}

using x::begins_with;

class Interpreter {
public:
    Interpreter(Kernel& kernel, bool execute, std::uint32_t* loads, std::uint32_t* renders, int depth,
                std::uint32_t& scripts_read)
        : kernel_(kernel), execute_(execute), loads_(loads), renders_(renders), depth_(depth),
          scripts_read_(scripts_read) {}

    bool run(const x::string& file);

private:
    x::string next() {
        x::string token;
        x::read_token(script_.in, token, '$');
        return token;
    }
    // Each answers false when its failure stops the script.
    bool plugin(bool critical);
    bool parse(bool critical);
    bool message(bool critical);
    bool set(bool critical);
    void shell();

    Kernel& kernel_;
    bool execute_;
    std::uint32_t* loads_;
    std::uint32_t* renders_;
    int depth_;
    // Scripts of the whole run so far, this one included.
    std::uint32_t& scripts_read_;
    ScriptText script_;
    x::string file_;
};

bool Interpreter::run(const x::string& file) {
    x::Log& log = kernel_.GetLog();
    if (!FileExists(file.c_str())) return true;
    Oxel::ifstream stream(file.c_str());
    if (!stream) {
        log.write("Can not open file \"").write(file.c_str()).write("\"\n");
        return false;
    }
    std::string text;
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (text.size() > MaxScriptBytes) {
            log.write("Error: Script file \"").write(file.c_str()).write("\" is too large\n");
            return false;
        }
    }
    if (stream.bad()) {
        log.write("Can not open file \"").write(file.c_str()).write("\"\n");
        return false;
    }
    script_.source = text;
    script_.in.str(std::move(text));
    file_ = file;
    kernel_.GetLinkerHandle().get_or_create();

    bool critical = false;
    while (script_.in.good()) {
        x::string token = next();
        x::string word = lower_case(token);
        bool carry_on = true;
        if (word.length() >= 2 && begins_with(word, "//")) {
            if (!script_.ended_by_line_feed()) script_.skip_line();
        } else if (word == "plugin") {
            carry_on = plugin(critical);
        } else if (word == "parse") {
            carry_on = parse(critical);
        } else if (word == "message") {
            carry_on = message(critical);
        } else if (word == "set") {
            carry_on = set(critical);
        } else if (word == "shell") {
            shell();
        } else if (word == "critical") {
            critical = true;
            continue;
        }
        if (!carry_on) return false;
        critical = false;
    }
    return true;
}

bool Interpreter::plugin(bool critical) {
    x::string path = next();
    if (!execute_) return true;
    Linker& linker = *kernel_.GetLinkerHandle().get_or_create();
    x::Log& log = kernel_.GetLog();
    int index = linker.LoadPlugin(path);
    if (index < 0) {
        log.write("Module \"").write(path.c_str()).write("\", Failed\n");
        return !critical;
    }
    int type = linker.GetModuleType(index);
    if (type == 0) {
        log.write("Module \"").write(path.c_str()).write("\", Failed: Unknown Type\n");
        return !critical;
    }
    // The record's own answers: a missing or null text reads "Unknown".
    const ModuleRecord& record = linker.GetRecords()[static_cast<std::size_t>(index)];
    const char* name = record.name ? record.name() : nullptr;
    const char* version = record.version ? record.version() : nullptr;
    bool accepted = linker.SetModuleKernel(index, &kernel_);
    log.write("Module \"").write(path.c_str()).write("\", Name: ").write(name ? name : "Unknown");
    log.write(", Version: ").write(version ? version : "Unknown");
    log.write(" (").write(linker.GetTypeName(type).c_str()).write(")\n");
    return accepted || !critical;
}

bool Interpreter::parse(bool critical) {
    x::string name = next();
    bool done;
    if (depth_ + 1 > MaxScriptNesting) {
        // A script that parses itself would otherwise never end.
        kernel_.GetLog().write("Error: Scripts nested more than 32 deep at \"").write(name.c_str()).write("\"\n");
        done = false;
    } else if (scripts_read_ >= MaxScriptsPerRun) {
        kernel_.GetLog().write("Error: More than 1024 scripts parsed in one run at \"").write(name.c_str()).write("\"\n");
        done = false;
    } else {
        ++scripts_read_;
        Interpreter nested(kernel_, execute_, loads_, renders_, depth_ + 1, scripts_read_);
        done = nested.run(name);
    }
    if (done) return true;
    kernel_.GetLog().write("Failed during parsing file \"").write(name.c_str()).write("\"\n");
    return !critical;
}

bool Interpreter::message(bool critical) {
    x::string text = next();
    if (renders_ && text == "Render")
        ++*renders_;
    else if (loads_ && begins_with(text, "Load "))
        ++*loads_;
    if (!execute_) return true;
    ObjectStack stack(&kernel_);
    if (kernel_.ExecuteCommandByPath(text, &stack)) return true;
    kernel_.GetLog().write("Failed during parsing message \"").write(text.c_str()).write("\"\n");
    return !critical;
}

bool Interpreter::set(bool critical) {
    const unsigned line = script_.line();
    x::string path = next();
    x::string type = next();
    x::string text = next();
    if (!execute_) return true;
    x::any value;
    ListValues lists;
    const bool parsed = ParseTypedValue(type, text, value) || ParseListValue(type, text, lists, value);
    // Refused where it is read: nothing downstream can tell where such a number came from.
    if (HoldsNonFiniteNumber(type, text)) {
        x::Log& log = kernel_.GetLog();
        const std::string where = std::string("\" line ") + std::to_string(line) + ": \"";
        log.write("Error: Not a finite number in script \"").write(file_.c_str()).write(where.c_str());
        log.write(text.c_str()).write("\" for parameter ").write(path.c_str()).write("\n");
        log.write("Failed setting parameter ").write(path.c_str());
        if (parsed)
            log.write(" to value ").write(text.c_str()).write("\n");
        else
            log.write(" to type ").write(type.c_str()).write("\n");
        return !critical;
    }
    if (!parsed) {
        kernel_.GetLog().write("Failed setting parameter ").write(path.c_str()).write(" to type ");
        kernel_.GetLog().write(type.c_str()).write("\n");
        return !critical;
    }
    ObjectStack stack(&kernel_);
    if (kernel_.SetParameterByPath(path, value, &stack)) return true;
    kernel_.GetLog().write("Failed setting parameter ").write(path.c_str()).write(" to value ");
    kernel_.GetLog().write(text.c_str()).write("\n");
    return !critical;
}

void Interpreter::shell() {
    x::string text = next();
    // Only the executing pass runs commands: counting must have no effects.
    if (!execute_ || !ShellHook) return;
    if (!ShellHook(text.c_str()))
        kernel_.GetLog().write("Failed executing shell command ").write(text.c_str()).write("\n");
}

}  // namespace

bool ParseScript(const x::string& file, Kernel* kernel, bool execute, std::uint32_t* loads,
                 std::uint32_t* renders) {
    if (!kernel) return false;
    std::uint32_t scripts_read = 1;
    Interpreter interpreter(*kernel, execute, loads, renders, 0, scripts_read);
    return interpreter.run(file);
}

}  // namespace Oxel
