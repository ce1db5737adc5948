// Object paths, as scripts, scene files and dialogs name parameters, commands and
// children: the path functions over a list read from the input (one entry a line,
// NULs kept as a token can keep them), then the same entries looked up in a kernel
// with the built-in and default modules. Lookups only: nothing is set or run.
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "fuzz_input.h"

namespace {

Oxel::Kernel& started_kernel() {
    static Oxel::Kernel* kernel = [] {
        auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        auto log = x::iconnector<x::Log>::owning(new x::Log);
        auto* k = new Oxel::Kernel(linker, log);
        Oxel::RegisterBuiltinModules(*linker, *log);
        linker->SetKernel(k);
        k->SetDefaultModules();
        return k;
    }();
    return *kernel;
}

void check_indices(const x::array<int>& indices, std::size_t count, std::size_t entries) {
    FUZZ_CHECK(indices.size() == count);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        FUZZ_CHECK(indices[i] >= 0 && static_cast<std::size_t>(indices[i]) < entries);
        FUZZ_CHECK(i == 0 || indices[i] > indices[i - 1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const x::string prefix = fuzz::recorded(input.bytes(24));
    const x::string child = fuzz::recorded(input.bytes(24));
    std::string_view text = input.rest();
    x::array<x::string> paths;
    while (!text.empty() && paths.size() < 64) {
        std::size_t lf = text.find('\n');
        paths.push_back(fuzz::recorded(text.substr(0, lf)));
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }

    x::array<int> first;
    x::array<x::string> heads = Oxel::PathHeads(paths, &first);
    check_indices(first, heads.size(), paths.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
        FUZZ_CHECK(fuzz::is_plain(heads[i]) && !heads[i].empty());
        FUZZ_CHECK(heads[i].view().find('/') == std::string_view::npos);
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(heads[j] != heads[i]);
    }
    for (const x::string& prefix_used : {prefix, x::string()}) {
        for (const x::string& leaf : Oxel::PathLeaves(paths, prefix_used)) FUZZ_CHECK(fuzz::is_plain(leaf));
        x::array<int> where;
        x::array<x::string> under = Oxel::PathsUnder(paths, prefix_used, &where);
        check_indices(where, under.size(), paths.size());
        for (const x::string& u : under) FUZZ_CHECK(fuzz::is_plain(u));
    }
    x::string normalized = Oxel::NormalizeChildPath(child);
    FUZZ_CHECK(fuzz::is_plain(normalized));
    FUZZ_CHECK(normalized.empty() || (x::begins_with(normalized.view(), "./") && x::ends_with(normalized.view(), "/")));
    // Without a prefix the list stays as it is; with one, every entry is text.
    x::array<x::string> prefixed = paths;
    x::prefix_paths(prefixed, prefix);
    for (std::size_t i = 0; i < paths.size(); ++i)
        FUZZ_CHECK(Oxel::PathText(prefix).empty() ? prefixed[i] == paths[i] : fuzz::is_plain(prefixed[i]));

    Oxel::Kernel& kernel = started_kernel();
    for (const x::string& path : paths) {
        FUZZ_CHECK(fuzz::is_plain(Oxel::PathTail(path)));
        FUZZ_CHECK(fuzz::is_plain(Oxel::PathAfterChild(path, child)));
        Oxel::ObjectStack stack(&kernel);
        x::any value;
        kernel.GetParameterByPath(path, value, &stack);
        kernel.HasParameterByPath(path, &stack);
        kernel.GetParameterTypeByPath(path, &stack);
        kernel.GetParameterHelpByPath(path, &stack);
        kernel.GetParameterChoicesByPath(path, &stack);
        kernel.CheckParameterByPath(path, &stack);
        kernel.HasCommandByPath(path, &stack);
        kernel.GetCommandHelpByPath(path, &stack);
        kernel.GetChildByPath(path, Oxel::type_any);
    }
    return 0;
}
