// Clang's thread-safety attributes under names of our own, empty for every other compiler. A
// capability is a lock; data marked `HF_GUARDED_BY(m)` is touched only while `m` is held, a
// function marked `HF_REQUIRES(m)` is called only with `m` held and one marked `HF_EXCLUDES(m)`
// only without it. sync.h says which builds check them and what the checks cannot see.
#pragma once

#if defined(__clang__)
#define HF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HF_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks (`x` names the kind in the compiler's messages).
#define HF_CAPABILITY(x) HF_THREAD_ANNOTATION(capability(x))
// On a class: its objects hold a lock from their construction to their destruction.
#define HF_SCOPED_CAPABILITY HF_THREAD_ANNOTATION(scoped_lockable)

#define HF_GUARDED_BY(x) HF_THREAD_ANNOTATION(guarded_by(x))
#define HF_REQUIRES(...) HF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HF_EXCLUDES(...) HF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On the functions that take and release a lock (without an argument: the object itself).
#define HF_ACQUIRE(...) HF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HF_ACQUIRE_SHARED(...) HF_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define HF_RELEASE(...) HF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HF_RELEASE_GENERIC(...) HF_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// A function whose body the analysis cannot follow (a guard that travels once it is moved).
#define HF_NO_THREAD_SAFETY_ANALYSIS HF_THREAD_ANNOTATION(no_thread_safety_analysis)
