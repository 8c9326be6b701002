#pragma once
// The program's own thread pool and the one way a step is split into bands over it.
//
// Pools and what may wait on what:
// - workPool(): decodes, renderings and the bands of band-parallel steps (colour conversion,
//   resampling, the JPEG strips). A task on it never waits for a task that is only queued.
// - Qt's global pool is left to Qt's own image work (QPainter's drawImage and image scaling
//   queue their bands there and wait for them, from the GUI thread too).
// - The conversion pipeline of the batch sheet and Export All has a pool of its own
//   (core/ConversionPipeline); its tasks split their steps in bands over workPool().
// A thread that splits a step in bands (runBands) takes bands itself, so it only ever waits for
// bands that another thread is already running: that holds for the GUI thread, a thread of any
// pool and a thread of workPool() itself.

#include <QtGlobal>

#include <functional>

class QThreadPool;

namespace imaging {

// The program's pool; as many threads as the cores this process may run on (Qt reads the
// affinity: pinned to two cores, two threads). Created on first use, never deleted.
QThreadPool *workPool();

// How many threads may work on the bands of one step at once: workPool()'s thread count.
int bandThreads();

// Runs f(begin, end) over [0, n) split in `bands` even bands, and returns when all are done.
// The calling thread takes bands itself; helpers queued on workPool() (ahead of new decodes and
// renderings) take the others as threads come free. A helper that starts after the caller took
// the last band does nothing. With one band, or one thread, f(0, n) runs in the caller. An
// exception thrown by f reaches the caller once every band has ended.
void runBands(int n, int bands, const std::function<void(int begin, int end)> &f);

}  // namespace imaging
