/*
 * Writes the subdivision of each irradiance store's plain octree as bytes and builds it again from
 * them; records, boxes and gradient trees are not part of the format. Saving encodes in memory
 * before it writes, and loading reads the whole file before it decodes. The decoder checks a
 * tree's shape in full before it creates a node, and hands its stores over only when every block
 * has passed. It sets no boxes: place_irradiance_tree derives them from the scene box, from the
 * root down.
 */
#include "modules/irradiance-estimators/irradiance_cache_file.h"

#include "core/base/file_writer.h"

#include "core/base/little_endian.h"
#include "core/base/log.h"

#include <cstdio>
#include <unordered_map>

namespace x {

namespace {

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    unsigned char b[4];
    put_u32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Reads one block's tree after checking it whole; `at` moves past the block.
bool decode_tree(const std::uint8_t* data, std::size_t size, std::size_t& at, IrradianceTree& root,
                 std::string& error) {
    if (size - at < 4) {
        error = "cut in a node count";
        return false;
    }
    const std::uint32_t n = get_u32(data + at);
    at += 4;
    // Every node costs at least its child count.
    if (n == 0 || n > (size - at) / 4) {
        error = "node count " + std::to_string(n) + " beyond the file";
        return false;
    }
    // First pass: the shape alone. depth[i] is 0 until node i is someone's child.
    std::vector<std::uint8_t> depth(n, 0);
    // Depths count from 1 at the root, since 0 means that no parent was found yet. The entries are
    // bytes, so irradiance_cache_max_depth must not exceed 255: a depth of 256 would wrap to 0.
    depth[0] = 1;
    const std::size_t start = at;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (size - at < 4) {
            error = "cut in node " + std::to_string(i);
            return false;
        }
        const std::uint32_t c = get_u32(data + at);
        at += 4;
        if (c == 0) continue;
        if (c != 8) {
            error = "child count " + std::to_string(c);
            return false;
        }
        if (depth[i] == 0) {
            error = "node " + std::to_string(i) + " is no child of an earlier node";
            return false;
        }
        if (depth[i] >= irradiance_cache_max_depth) {
            error = "tree deeper than " + std::to_string(irradiance_cache_max_depth);
            return false;
        }
        if (size - at < 32) {
            error = "cut in the children of node " + std::to_string(i);
            return false;
        }
        for (int k = 0; k < 8; ++k, at += 4) {
            const std::int32_t j = static_cast<std::int32_t>(get_u32(data + at));
            // A child must come after its parent, which rules out loops and lets the second pass
            // meet every parent first. An index of 2^31 or more turns negative in the cast and
            // fails j < 1, as does 0, the root.
            if (j < 1 || static_cast<std::uint32_t>(j) >= n || static_cast<std::uint32_t>(j) <= i) {
                error = "child index " + std::to_string(j) + " of node " + std::to_string(i);
                return false;
            }
            // With two parents a node would be owned twice.
            if (depth[static_cast<std::uint32_t>(j)] != 0) {
                error = "node " + std::to_string(j) + " is a child twice";
                return false;
            }
            depth[static_cast<std::uint32_t>(j)] = static_cast<std::uint8_t>(depth[i] + 1);
        }
    }
    // The loop above accepts a leaf without asking for its parent, so a stray one is caught here.
    for (std::uint32_t i = 1; i < n; ++i)
        if (depth[i] == 0) {
            error = "node " + std::to_string(i) + " is no child";
            return false;
        }
    // Second pass: the nodes, every one linked to its parent (so the root owns them all).
    std::vector<IrradianceTree*> nodes(n, nullptr);
    nodes[0] = &root;
    // Back to the first node. The reads below need no checks, as the first pass covered the same
    // bytes, and nodes[i] is set by then because its parent has a smaller index.
    at = start;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = get_u32(data + at);
        at += 4;
        if (c == 0) continue;
        IrradianceTree* node = nodes[i];
        for (int k = 0; k < 8; ++k, at += 4) {
            const std::uint32_t j = get_u32(data + at);
            auto* child = new IrradianceTree;
            child->parent = node;
            node->children[k] = child;
            nodes[j] = child;
        }
        node->child_count = 8;
    }
    return true;
}

}  // namespace

// A store takes its node count and then, per node, 0 for a leaf or 8 followed by eight child
// indices. A root split once has 9 nodes: 4 bytes for the count, 36 for the root and 32 for the
// leaves make 72, or 80 with the magic and the store count.
std::vector<std::uint8_t> encode_irradiance_cache(const IrradianceStores& stores) {
    std::vector<std::uint8_t> out = {'Q', 'C', '0', '1'};
    append_u32(out, static_cast<std::uint32_t>(stores.size()));
    std::vector<const IrradianceTree*> order;
    std::unordered_map<const IrradianceTree*, std::uint32_t> position;
    for (const auto& store : stores) {
        order.clear();
        position.clear();
        if (store) {
            // Pre-order: a node, then its children's subtrees from slot 0.
            std::vector<const IrradianceTree*> stack = {&store->plain};
            while (!stack.empty()) {
                const IrradianceTree* node = stack.back();
                stack.pop_back();
                position[node] = static_cast<std::uint32_t>(order.size());
                order.push_back(node);
                // Pushed from 7 down to 0 so that child 0 is popped first. Each child thus gets a
                // higher index than its parent, as the decoder demands: when only the root and its
                // child 0 are split, the root's children are 1, 10, 11 and so on to 16.
                if (node->child_count)
                    for (int k = 7; k >= 0; --k) stack.push_back(node->children[k]);
            }
        }
        // A null store is written as a single leaf, so that the stores behind it keep their
        // positions. It comes back as a store with an unsplit root, not as null.
        if (order.empty()) {
            append_u32(out, 1);
            append_u32(out, 0);
            continue;
        }
        append_u32(out, static_cast<std::uint32_t>(order.size()));
        for (const IrradianceTree* node : order) {
            append_u32(out, node->child_count ? 8 : 0);
            if (node->child_count)
                for (const IrradianceTree* child : node->children) append_u32(out, position[child]);
        }
    }
    return out;
}

bool decode_irradiance_cache(const std::uint8_t* data, std::size_t size, IrradianceStores& stores,
                             std::string& error) {
    if (size < 4 || data[0] != 'Q' || data[1] != 'C' || data[2] != '0' || data[3] != '1') {
        error = "no irradiance cache (wrong magic)";
        return false;
    }
    if (size < 8) {
        error = "cut in the store count";
        return false;
    }
    const std::uint32_t count = get_u32(data + 4);
    std::size_t at = 8;
    // Every store costs at least its node count and one child count.
    if (count > (size - at) / 8) {
        error = "store count " + std::to_string(count) + " beyond the file";
        return false;
    }
    // Decoded into a local set, so that refused data leaves the caller's stores as they were; the
    // swap at the end replaces them all at once.
    IrradianceStores read(count);
    for (std::uint32_t s = 0; s < count; ++s) {
        IrradianceStore::ensure(read[s]);
        if (!decode_tree(data, size, at, read[s]->plain, error)) {
            error = "store " + std::to_string(s) + ": " + error;
            return false;
        }
    }
    if (at != size) {
        error = "bytes after the last store";
        return false;
    }
    stores.swap(read);
    return true;
}

bool save_irradiance_cache(const std::string& path, const IrradianceStores& stores, Log& log) {
    const std::vector<std::uint8_t> bytes = encode_irradiance_cache(stores);
    return Oxel::WriteWholeFile(path.c_str(), bytes.data(), bytes.size(), nullptr, &log);
}

bool load_irradiance_cache(const std::string& path, IrradianceStores& stores, Log& log) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        log.write("Error: Can not open irradiance cache file ").write(path.c_str()).write("\n");
        return false;
    }
    const long left = bytes_left(f);
    std::vector<std::uint8_t> bytes;
    bool ok = left >= 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(left));
        ok = bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    // Kept when the length or the read failed; otherwise the decoder overwrites it with its own
    // reason. An empty file counts as read and is refused for its magic.
    std::string error = "can not be read";
    if (ok && decode_irradiance_cache(bytes.data(), bytes.size(), stores, error)) return true;
    log.write("Error: Irradiance cache file ").write(path.c_str()).write(" refused: ").write(error.c_str()).write("\n");
    return false;
}

namespace {

template <class Tree>
void place_tree(Tree& root, const vec3& box_min, const vec3& box_max) {
    // The root's cube as a new root gets it, through a scratch root (which keeps no children).
    Tree cube;
    cube.reset_root(box_min, box_max);
    root.min = cube.min;
    root.max = cube.max;
    std::vector<Tree*> stack = {&root};
    while (!stack.empty()) {
        Tree* node = stack.back();
        stack.pop_back();
        if (!node->child_count) continue;
        const vec3 centre = (node->min + node->max) * 0.5f;
        // Bits 0, 1 and 2 of the child index choose the upper half in x, y and z. In a cube from 0
        // to 8, child 5 gets min (4, 0, 4) and max (8, 4, 8).
        for (int i = 0; i < 8; ++i) {
            Tree* child = node->children[i];
            child->min = {(i & 1) ? centre.x : node->min.x, (i & 2) ? centre.y : node->min.y,
                          (i & 4) ? centre.z : node->min.z};
            child->max = {(i & 1) ? node->max.x : centre.x, (i & 2) ? node->max.y : centre.y,
                          (i & 4) ? node->max.z : centre.z};
            // Pushed only once its box is set, because the boxes of its own children are cut from
            // it.
            stack.push_back(child);
        }
    }
}

}  // namespace

void place_irradiance_tree(IrradianceTree& root, const vec3& box_min, const vec3& box_max) {
    place_tree(root, box_min, box_max);
}

void place_irradiance_tree(IrradianceGradientTree& root, const vec3& box_min, const vec3& box_max) {
    place_tree(root, box_min, box_max);
}

}  // namespace x
