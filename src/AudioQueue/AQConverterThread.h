// The one converter thread of the process: it serves every queue that holds
// its play resources, one step of one queue at a time, starting over at the
// first queue after each step that did work, and sleeps after a pass in
// which no queue had work. It exits when its last queue leaves and is made
// again by the next one.
#pragma once

#include <Tonivex/TonivexBase.h>

class AudioQueueObject;

namespace AQConverterManager {

// Adds the queue (once) and wakes the thread, making it when needed.
void AddClient(AudioQueueObject* queue);
// Removes the queue; returns after a step of it under way has finished
// (at once when called on the converter thread).
void RemoveClient(AudioQueueObject* queue);
// Never waits: the render thread calls it.
void Wake();
bool IsConverterThread();
// Whether a converter thread runs now (for tests and the state report).
bool ThreadRunning();
// How many converter threads have been made so far in the process.
UInt32 ThreadsMade();

// Tests: the converter thread runs the hook in place of a queue's step
// (null restores the queue's own step).
typedef bool (*StepHook)(AudioQueueObject* queue);
void SetStepHookForTesting(StepHook hook);

} // namespace AQConverterManager
