#pragma once

// Kernel launches of the CPU backend: checked, queued on the stream and run on the pool,
// block by block or by a kernel's row form. Included by platform/gpu/Launch.h.

#include "platform/gpu/Error.h"
#include "platform/gpu/GpuDefs.h"
#include "platform/gpu/LaunchRules.h"
#include "platform/gpu/Stream.h"
#include "platform/gpu/cpu/Queue.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace gpu
{

namespace detail
{
// Runs body(firstBlock, endBlock) over the grid's blocks, spread over the pool.
template <class Body>
void forEachBlockRange(std::size_t blocks, const Body& body)
{
    parallelRanges(blocks, 1, [&](std::size_t first, std::size_t end) { body(first, end); });
}

inline ThreadIdx blockStart(std::size_t b, Dim2 grid, Dim2 block)
{
    ThreadIdx t;
    t.block = Dim2(static_cast<unsigned>(b % grid.x), static_cast<unsigned>(b / grid.x));
    t.blockDim = block;
    t.gridDim = grid;
    return t;
}

// A kernel with a row form has `int rowsOfWork() const` and `void runRows(int y0, int y1)
// const`, which does the work of every thread that writes rows [y0, y1).
template <class K, class = void>
struct HasRowForm : std::false_type
{
};
template <class K>
struct HasRowForm<K, std::void_t<decltype(std::declval<const K&>().rowsOfWork()),
                                 decltype(std::declval<const K&>().runRows(0, 0))>> : std::true_type
{
};

// A row form may also tell its row length, `int colsOfWork() const`, so that small images
// are not spread thinner than is worth a worker's wake-up.
template <class K, class = void>
struct HasColsOfWork : std::false_type
{
};
template <class K>
struct HasColsOfWork<K, std::void_t<decltype(std::declval<const K&>().colsOfWork())>> : std::true_type
{
};

template <class K>
void runRowForm(const K& kernel)
{
    const std::size_t rows = static_cast<std::size_t>(kernel.rowsOfWork());
    std::size_t grain = rowGrain(rows);
    if constexpr (HasColsOfWork<K>::value)
        grain = rowGrain(rows, static_cast<std::size_t>(kernel.colsOfWork()));
    parallelRanges(rows, grain,
                   [&](std::size_t a, std::size_t b) { kernel.runRows(static_cast<int>(a), static_cast<int>(b)); });
}

template <class K>
void runBlocks(Dim2 grid, Dim2 block, const K& kernel)
{
    forEachBlockRange(static_cast<std::size_t>(grid.x) * grid.y, [&](std::size_t first, std::size_t end) {
        for (std::size_t b = first; b < end; ++b)
        {
            ThreadIdx t = blockStart(b, grid, block);
            for (unsigned ty = 0; ty < block.y; ++ty)
                for (unsigned tx = 0; tx < block.x; ++tx)
                {
                    t.thread = Dim2(tx, ty);
                    kernel(t);
                }
        }
    });
}

template <class K>
void runPhasedBlocks(Dim2 grid, Dim2 block, const K& kernel)
{
    forEachBlockRange(static_cast<std::size_t>(grid.x) * grid.y, [&](std::size_t first, std::size_t end) {
        typename K::Shared sh;
        for (std::size_t b = first; b < end; ++b)
        {
            // Shared memory starts as garbage on a device too.
            std::memset(static_cast<void*>(&sh), 0xCD, sizeof(sh));
            ThreadIdx t = blockStart(b, grid, block);
            for (int p = 0; p < K::kPhases; ++p)
                for (unsigned ty = 0; ty < block.y; ++ty)
                    for (unsigned tx = 0; tx < block.x; ++tx)
                    {
                        t.thread = Dim2(tx, ty);
                        kernel.phase(p, t, sh);
                    }
        }
    });
}
// Queues the kernel's row form where it has one and row forms are on, else runBlocks.
template <class K, class RunBlocks>
void enqueueKernel(Stream& stream, const K& kernel, RunBlocks runBlocks)
{
    if constexpr (HasRowForm<K>::value)
    {
        if (rowFormsEnabled())
        {
            enqueue(stream, [kernel] { runRowForm(kernel); });
            return;
        }
    }
    enqueue(stream, std::move(runBlocks));
}
} // namespace detail

// The launch is checked now and queued on the stream; it runs later on the pool.
template <class K>
void launch(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    if (!detail::validateLaunch(grid, block))
        return;
    detail::enqueueKernel(stream, kernel, [grid, block, kernel] { detail::runBlocks(grid, block, kernel); });
}

template <class K>
void launchPhased(Dim2 grid, Dim2 block, Stream& stream, const K& kernel)
{
    (void)sizeof(detail::PhasedTraits<K>);
    if (!detail::validateLaunch(grid, block))
        return;
    detail::enqueueKernel(stream, kernel, [grid, block, kernel] { detail::runPhasedBlocks(grid, block, kernel); });
}

} // namespace gpu
