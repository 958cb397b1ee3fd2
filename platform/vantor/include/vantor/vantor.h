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

#ifdef __cplusplus
}
#endif

#endif /* VANTOR_VANTOR_H */
