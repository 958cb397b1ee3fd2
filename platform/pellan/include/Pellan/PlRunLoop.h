/* Pellan run loops: each thread has one; it runs the sources added to it in
 * the mode it is run in, on that thread. A source is signalled from any
 * thread and performed by the run loop's thread the next time it runs in a
 * mode that holds the source (wake the run loop after signalling it). */
#ifndef PELLAN_PLRUNLOOP_H
#define PELLAN_PLRUNLOOP_H

#include <Pellan/PlString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlOpaqueRunLoopSource* PlRunLoopSourceRef;

/* Modes are strings; a source added to the common modes is in every common
 * mode (here the default mode). */
#define kPlRunLoopDefaultMode (__PlStringMakeConstantString("kPlRunLoopDefaultMode"))
#define kPlRunLoopCommonModes (__PlStringMakeConstantString("kPlRunLoopCommonModes"))

typedef enum {
  kPlRunLoopRunFinished = 1,      /* the mode holds no source */
  kPlRunLoopRunStopped = 2,       /* PlRunLoopStop */
  kPlRunLoopRunTimedOut = 3,
  kPlRunLoopRunHandledSource = 4  /* with returnAfterSourceHandled */
} PlRunLoopRunResult;

typedef struct {
  PlIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  PlStringRef (*copyDescription)(const void* info);
  bool (*equal)(const void* info1, const void* info2);
  PlHashCode (*hash)(const void* info);
  /* Called when the source is added to a run loop in a mode, and when it is
   * removed from one (by PlRunLoopRemoveSource or PlRunLoopSourceInvalidate),
   * on the thread that adds or removes it. */
  void (*schedule)(void* info, PlRunLoopRef runLoop, PlStringRef mode);
  void (*cancel)(void* info, PlRunLoopRef runLoop, PlStringRef mode);
  /* Called on the run loop's thread for each signal. */
  void (*perform)(void* info);
} PlRunLoopSourceContext;

PlTypeID PlRunLoopGetTypeID(void);
/* The calling thread's run loop, made on first use; it lives as long as the
 * thread (retain it to keep it longer). */
PlRunLoopRef PlRunLoopGetCurrent(void);
/* Runs the current thread's run loop in the mode until a source was handled
 * (when asked), the time has passed, it is stopped, or the mode holds no
 * source. A time of 0 or less handles what is pending and returns. */
PlRunLoopRunResult PlRunLoopRunInMode(PlStringRef mode, double seconds, bool returnAfterSourceHandled);
/* Runs in the default mode until stopped or out of sources. */
void PlRunLoopRun(void);
/* Makes the running (or the next) run of the loop return kPlRunLoopRunStopped. */
void PlRunLoopStop(PlRunLoopRef runLoop);
/* Makes a waiting run loop look at its sources again. */
void PlRunLoopWakeUp(PlRunLoopRef runLoop);
bool PlRunLoopIsWaiting(PlRunLoopRef runLoop);
void PlRunLoopAddSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode);
void PlRunLoopRemoveSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode);
bool PlRunLoopContainsSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode);

PlTypeID PlRunLoopSourceGetTypeID(void);
/* Copies the context and retains its info (with its retain callback); the
 * info is released when the source goes. Sources of lower order run first. */
PlRunLoopSourceRef PlRunLoopSourceCreate(PlAllocatorRef allocator, PlIndex order, PlRunLoopSourceContext* context);
void PlRunLoopSourceSignal(PlRunLoopSourceRef source);
/* Removes the source from every run loop (cancel is called for each) and
 * makes it invalid: it is never performed again. */
void PlRunLoopSourceInvalidate(PlRunLoopSourceRef source);
bool PlRunLoopSourceIsValid(PlRunLoopSourceRef source);
void PlRunLoopSourceGetContext(PlRunLoopSourceRef source, PlRunLoopSourceContext* context);
PlIndex PlRunLoopSourceGetOrder(PlRunLoopSourceRef source);

#ifdef __cplusplus
}
#endif

#endif
