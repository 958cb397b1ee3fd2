/* libvantor, the task-queue library the library imports: this stand-in holds
   the once-only call and the reference counting shared by every libvantor
   object. */
#ifndef VANTOR_VANTOR_H
#define VANTOR_VANTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vantor_function_t)(void* context);

/* Predicate of a once-only call: a static or global, zero at first. */
typedef intptr_t vantor_once_t;

/* Calls function(context) the first time it is called with this predicate,
   from whichever thread comes first; every other call, also a concurrent
   one, returns only after that call has returned and sees what it did. When
   the function leaves by a C++ exception, the exception reaches that caller,
   the predicate is clear again, and the next call runs the function anew. */
void vantor_once_f(vantor_once_t* predicate, void* context, vantor_function_t function);

/* Any libvantor object (queues, semaphores, ...). An object starts with one
   reference, held by its creator; vantor_release of the last reference
   destroys it. Releasing more often than retaining, or passing something that
   is not a libvantor object, ends the process with a message. */
typedef void* vantor_object_t;

void vantor_retain(vantor_object_t object);
void vantor_release(vantor_object_t object);

/* ---- Time. A vantor_time_t is a point on libvantor's clock in
   nanoseconds; VANTOR_TIME_NOW is "now" and VANTOR_TIME_FOREVER never comes.
   The clock is the monotonic clock, or the virtual clock of the test
   controls below while that is on. */
typedef uint64_t vantor_time_t;
#define VANTOR_TIME_NOW ((vantor_time_t)0)
#define VANTOR_TIME_FOREVER (~(vantor_time_t)0)
#define VANTOR_NSEC_PER_SEC 1000000000LL
#define VANTOR_NSEC_PER_MSEC 1000000LL

/* The point delta nanoseconds after when (VANTOR_TIME_NOW: after now). A
   negative delta moves back; the result saturates at FOREVER. */
vantor_time_t vantor_time(vantor_time_t when, int64_t delta);

/* ---- Queues. A queue runs work items (function and context) submitted to
   it. The global queues are concurrent: several items run at once on a pool
   of worker threads. A serial queue runs one item at a time in submission
   order, on the threads of its target queue (the default global queue when
   none is given). Queues are libvantor objects; the global queues live as
   long as the process (balanced retains and releases leave them alone). */
typedef struct vantor_queue_s* vantor_queue_t;

#define VANTOR_QUEUE_PRIORITY_HIGH 2
#define VANTOR_QUEUE_PRIORITY_DEFAULT 0

/* The global concurrent queue of a priority (HIGH or DEFAULT; other values
   give the default queue). flags must be 0. */
vantor_queue_t vantor_get_global_queue(long priority, unsigned long flags);
/* A new serial queue: label (copied, may be NULL) and target (NULL: the
   default global queue; retained until the queue is destroyed). */
vantor_queue_t vantor_queue_create(const char* label, vantor_queue_t target);
/* The label given at creation ("" when none). */
const char* vantor_queue_get_label(vantor_queue_t queue);

/* Submits function(context) to run on queue; returns at once. */
void vantor_async_f(vantor_queue_t queue, void* context, vantor_function_t function);
/* Submits function(context) and waits until it has run. */
void vantor_sync_f(vantor_queue_t queue, void* context, vantor_function_t function);
/* Submits function(context) to queue at when (at once when it has passed).
   The queue is retained until the item has been submitted. */
void vantor_after_f(vantor_time_t when, vantor_queue_t queue, void* context, vantor_function_t function);

/* ---- Counting semaphores. */
typedef struct vantor_semaphore_s* vantor_semaphore_t;

/* A semaphore with a starting count (NULL when the value is negative). */
vantor_semaphore_t vantor_semaphore_create(long value);
/* Raises the count, waking one waiter; returns nonzero if one was woken. */
long vantor_semaphore_signal(vantor_semaphore_t semaphore);
/* Waits until the count is positive, then lowers it and returns 0; returns
   nonzero when timeout comes first. The timeout counts on the monotonic
   clock, also while the virtual clock is on. */
long vantor_semaphore_wait(vantor_semaphore_t semaphore, vantor_time_t timeout);

/* ---- Test controls.
   vantor_test_use_virtual_clock(1) stops the clock at its present reading:
   from then on delayed items come due only as vantor_test_advance_clock moves
   it on; (0) returns to the monotonic clock and submits every pending
   delayed item that is due there. vantor_test_drain waits until no submitted
   item is waiting or running on any queue (items that submit others are
   waited for too; delayed items not yet due are not). */
void vantor_test_use_virtual_clock(int on);
void vantor_test_advance_clock(int64_t nanoseconds);
void vantor_test_drain(void);

#ifdef __cplusplus
}
#endif

#endif /* VANTOR_VANTOR_H */
