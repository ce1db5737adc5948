// Irradiance cache files (".cch", travelling with scenes): the whole input is the
// file. A refused file says why and leaves the stores as they were; a file read
// holds no more nodes than its bytes allow, every tree gets its boxes and answers a
// lookup, and what was read writes back to bytes that read back the same.
#include "modules/irradiance-estimators/irradiance_cache_file.h"

#include "fuzz_input.h"

#include <string>
#include <vector>

namespace {

std::size_t node_count(const x::IrradianceTree& root) {
    std::size_t n = 0;
    std::vector<const x::IrradianceTree*> stack = {&root};
    while (!stack.empty()) {
        const x::IrradianceTree* node = stack.back();
        stack.pop_back();
        ++n;
        if (node->child_count)
            for (const x::IrradianceTree* child : node->children) {
                FUZZ_CHECK(child && child->parent == node);
                stack.push_back(child);
            }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    x::IrradianceStores stores(1);
    x::IrradianceStore::ensure(stores[0]);
    const x::IrradianceStore* before = stores[0].get();
    std::string error;
    if (!x::decode_irradiance_cache(data, size, stores, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(stores.size() == 1 && stores[0].get() == before);
        return 0;
    }
    std::size_t nodes = 0;
    for (const auto& store : stores) {
        FUZZ_CHECK(store != nullptr);
        nodes += node_count(store->plain);
        x::place_irradiance_tree(store->plain, {-1, -2, -3}, {4, 5, 6});
        float out[3];
        x::transform frame;
        FUZZ_CHECK(!x::IrradianceStore::interpolate(store->plain, frame, out, 0.5f));
    }
    FUZZ_CHECK(nodes <= size / 4);
    const std::vector<std::uint8_t> again = x::encode_irradiance_cache(stores);
    FUZZ_CHECK(again.size() == size);
    x::IrradianceStores reread;
    FUZZ_CHECK(x::decode_irradiance_cache(again.data(), again.size(), reread, error));
    FUZZ_CHECK(x::encode_irradiance_cache(reread) == again);
    return 0;
}
