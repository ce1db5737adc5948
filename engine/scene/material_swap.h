// One material in place of the models' own for the length of a render, as the clay
// preview does it: the models of a scene are saved with their materials in the
// order of the model walk, every saved model whose material has no Transparent lobe
// then holds the stand-in, and Restore gives each saved model its own material back
// (by model, whatever happened to the scene's lists meanwhile).
//
// Model walk: the scene's model list in order; for each entry the model itself, or
// for a model package the model it instances; after each model its sub-models by the
// same rule (pre-order). Empty entries are passed over. A model reached twice (an
// instanced model of two packages) is saved twice and ends with its own material.
//
// While a stand-in is in place, the models' own materials are also kept where a
// scene writer finds them: a scene saved meanwhile is written with the models' own
// materials. Replacing, restoring and writing take one lock.
#pragma once

#include "core/object/object.h"

#include <mutex>
#include <vector>

namespace Oxel {

class Model;
class Scene;

class MaterialSwap {
public:
    struct Entry {
        Handle model;
        Handle material;
        bool replaced = false;
    };

    MaterialSwap() = default;
    MaterialSwap(const MaterialSwap&) = default;
    MaterialSwap& operator=(const MaterialSwap&) = default;

    // Saves the scene's models with their materials, in walk order.
    void Save(Scene& scene);
    // The stand-in takes the place of every saved material without a Transparent lobe.
    void Replace(const Handle& stand_in);
    // Every saved model gets its own material back, entry after entry; the list empties.
    void Restore();

    const std::vector<Entry>& Saved() const { return saved_; }
    void Clear() { saved_.clear(); }

private:
    std::vector<Entry> saved_;
};

// Held by a scene writer for the whole of a save: no stand-in is put in place or taken
// away meanwhile. The lock is recursive (a writer may nest).
std::unique_lock<std::recursive_mutex> HoldMaterialSwaps();
// The material the object (a model) holds of its own while a stand-in takes its
// place; null when it holds its own. Asked with the swaps held.
const Handle* OwnMaterialDuringSwap(const Object& object);

}  // namespace Oxel
