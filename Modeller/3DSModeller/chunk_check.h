// The structure check of a 3D Studio file, run on the file's bytes before lib3ds
// sees any of them. lib3ds trusts every length, count and index it reads: a chunk
// of length 0 loops for ever, a material group that names face 70000 writes past
// the face list, a key frame hierarchy can recurse without end. So the whole tree
// the importer needs is walked here, and every chunk the importer does not read
// (the keyframer, viewports, fog, mesh box maps and the like) is renamed to an
// identifier lib3ds skips unread, so that lib3ds only ever walks checked chunks.
//
// Checked: every chunk is at least 6 bytes long and lies inside its parent; the
// walk goes at most 32 chunks deep and visits a bounded number of chunks; the
// arrays (points, faces, texture vertices, material groups, smoothing groups) fit
// the bytes of their chunk; names end inside their chunk and fit lib3ds's 64-byte
// fields; face indices are below the mesh's point count (points come before the
// faces, each array at most once per mesh) and material-group indices below its
// face count; every number the importer reads (positions, texture coordinates,
// colours, percentages, camera and light values) is finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oxel {

namespace tds {

// Files above this size are refused before they are read.
constexpr std::uint64_t max_file_bytes = std::uint64_t(256) << 20;
constexpr int max_depth = 32;
constexpr std::size_t max_chunks = std::size_t(1) << 22;
// What a chunk the importer does not read is renamed to: no reader of lib3ds
// knows it, and it is not 0 (which would end lib3ds's walk of its parent).
constexpr std::uint16_t skipped_chunk = 0xFFFF;

struct ChunkFault {
    std::uint16_t id = 0;      // the chunk at fault (0 for the file as a whole)
    std::uint64_t offset = 0;  // where its header starts
    std::string what;          // what is wrong, in words
};

// What the check learns on its way that lib3ds does not tell.
struct ChunkFacts {
    // Lights without a multiplier chunk: 3D Studio takes 1, lib3ds leaves 0.
    std::vector<std::string> lightsWithoutMultiplier;
};

// Checks the tree and renames the chunks nobody reads, in place. False with the
// first fault found; the bytes may then be partly renamed.
bool CheckChunks(std::vector<std::uint8_t>& bytes, ChunkFault& fault, ChunkFacts* facts = nullptr);

}  // namespace tds

}  // namespace Oxel
