#pragma once

#include "AdaptiveModels.h"

#include <cstdint>
#include <memory>

namespace laz {

// `Contexts` symbol models of `Symbols` symbols, one per context value; a model
// is made and reset the first time its context occurs in a chunk, which codes
// the same as resetting them all at the chunk's start.
template <std::uint32_t Contexts, std::uint32_t Symbols> class ModelsByContext {
public:
    SymbolModel<Symbols>& at(std::uint32_t context)
    {
        if (resetIn[context] != chunk) {
            if (!models[context])
                models[context] = std::make_unique<SymbolModel<Symbols>>();
            models[context]->reset(Symbols);
            resetIn[context] = chunk;
        }
        return *models[context];
    }

    void reset() { ++chunk; }

private:
    std::unique_ptr<SymbolModel<Symbols>> models[Contexts];
    std::uint64_t resetIn[Contexts] = {};
    std::uint64_t chunk = 1;
};

} // namespace laz
